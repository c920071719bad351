#pragma once
// Reading the lines of an event stream as its chunks go by: complete lines are
// handed to a callback, the unterminated rest is kept for the next chunk, up to
// a bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/chat/json_usage.hpp"

namespace lorvanta::server::chat {

// The most bytes of an unterminated line kept between chunks; a longer rest is dropped.
inline constexpr std::size_t kLineBufferLimit = 65'536;

class EventLineScanner {
 public:
  // Calls on_line(line) for each line the chunk completes, in order: the bytes
  // before a line feed, less one carriage return at their end.
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    std::size_t from = 0;
    if (!rest_.empty()) {
      const std::size_t feed = chunk.find('\n');
      if (feed == std::string_view::npos) {
        keep(rest_.size() + chunk.size() > kLineBufferLimit, chunk);
        return;
      }
      rest_.append(chunk.substr(0, feed));
      on_line(trimmed(rest_));
      rest_.clear();
      from = feed + 1;
    }
    // Lines that lie wholly inside the chunk are read where they are.
    for (;;) {
      const std::size_t feed = chunk.find('\n', from);
      if (feed == std::string_view::npos) break;
      on_line(trimmed(chunk.substr(from, feed - from)));
      from = feed + 1;
    }
    const std::string_view tail = chunk.substr(from);
    keep(tail.size() > kLineBufferLimit, tail);
  }

  // The unterminated last line so far.
  std::string_view pending() const noexcept { return rest_; }

 private:
  static std::string_view trimmed(std::string_view line) noexcept {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  void keep(bool too_long, std::string_view more) {
    if (too_long) {
      rest_.clear();
    } else {
      rest_.append(more);
    }
  }

  std::string rest_;
};

// The usage a line of an event stream adds: a "data:" line (one blank after the
// colon dropped) whose payload is not "[DONE]" and is one JSON value with both
// counts present, at least one of them not zero.
std::optional<Usage> event_line_usage(std::string_view line);

}  // namespace lorvanta::server::chat

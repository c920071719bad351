#pragma once
// The refusals of a chat-completions body before any handler runs: the content
// type test, the body-size rule, a failed receive, and a body that cannot be read
// into the request types. Pure functions; the HTTP layer sends what they return.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/read_error.hpp"

namespace lorvanta::model {

// A plain-text answer that ends the request.
struct Refusal {
  unsigned status = 400;
  std::string body;
  static constexpr std::string_view content_type = "text/plain; charset=utf-8";
};

// The largest body accepted, in bytes; one byte more is refused with 413.
inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

// True when the first `content-type` header value names JSON: visible ASCII and
// tab only, a media type "application/json" or "application/<anything>+json",
// parameters allowed, compared without regard to ASCII case.
bool is_json_content_type(std::optional<std::string_view> content_type) noexcept;

// 415 unless is_json_content_type(content_type).
std::optional<Refusal> check_content_type(std::optional<std::string_view> content_type);

// 413 "Failed to buffer the request body: length limit exceeded".
Refusal body_too_large();
// 400 "Failed to buffer the request body: {cause}".
Refusal body_receive_failed(std::string_view cause);
// 400 "Failed to parse the request body as JSON: {}" or
// 422 "Failed to deserialize the JSON body into the target type: {}".
Refusal refusal_for(const ReadError& error);

// Collects a body chunk by chunk under the size limit. append() returns false,
// and keeps nothing more, once a chunk would bring the total above the limit.
// While the body arrives it is held in segments of kSegmentBytes, so what it
// holds is what has arrived plus less than one segment, however the chunks are
// cut (a segment this large is a mapping of its own to the allocator, resident
// only as far as it is written); take() joins them into one text of the exact size.
// The first segment is only as large as the first chunk (at least
// kFirstSegmentBytes): most bodies arrive whole, and are held in one small one.
class BodyCollector {
 public:
  static constexpr std::size_t kSegmentBytes = 256 * 1024;
  static constexpr std::size_t kFirstSegmentBytes = 4 * 1024;

  explicit BodyCollector(std::size_t limit = kMaxBodyBytes) : limit_(limit) {}
  bool append(std::string_view chunk);
  bool over_limit() const noexcept { return over_; }
  std::size_t size() const noexcept { return size_; }
  // The bytes reserved for the body so far.
  std::size_t held_bytes() const noexcept;
  std::string take() &&;

 private:
  std::size_t limit_;
  bool over_ = false;
  std::size_t size_ = 0;
  std::vector<std::string> segments_;
  std::size_t last_segment_bytes_ = 0;  // what the last segment is reserved to hold
};

}  // namespace lorvanta::model

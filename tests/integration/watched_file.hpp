#pragma once
// A file another process writes its lines to, read from a mark on. A wait
// looks only at the complete lines written after the mark it is given, which
// the test takes before it acts, so what came earlier (the line of a request
// before this one) cannot satisfy it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lorvanta::integration {

// A place in a watched file: the bytes before it are not looked at.
class OutputMark {
 public:
  std::size_t offset() const noexcept { return offset_; }
  friend bool operator==(OutputMark, OutputMark) = default;

 private:
  friend class WatchedFile;
  explicit OutputMark(std::size_t offset) noexcept : offset_(offset) {}
  std::size_t offset_;
};

class WatchedFile {
 public:
  // How long a wait looks before it gives up: generous, for a busy machine.
  static constexpr auto kPatience = std::chrono::seconds(60);

  explicit WatchedFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The end of the complete lines there now: a wait given it sees only what comes later.
  OutputMark mark() const;
  // The start of the file, for what a process writes from its start into a file
  // emptied (or made) before it started.
  OutputMark beginning() const noexcept { return OutputMark(0); }

  struct Read {
    std::string lines;  // complete lines only, each with its line feed
    OutputMark end;     // just after them: the mark for the next read
  };
  // The complete lines written after `since`; a line still being written is left for later.
  Read read(OutputMark since) const;

  // Waits until the complete lines after `since` hold `text`. Gives up after
  // kPatience, or once `writing` says no more will come and a last look finds
  // nothing.
  bool wait_for(OutputMark since, std::string_view text, const std::function<bool()>& writing) const;

  const std::filesystem::path& path() const noexcept { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace lorvanta::integration

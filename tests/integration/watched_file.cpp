/*
 * Reads the file afresh on each look and returns only the complete lines past a mark, along with
 * the mark just after them. A wait repeats that look every 20 milliseconds until the text appears,
 * the writer stops or kPatience runs out.
 */
#include "integration/watched_file.hpp"

#include <thread>

#include "support/temp_folder.hpp"

namespace lorvanta::integration {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

OutputMark WatchedFile::mark() const { return read(beginning()).end; }

WatchedFile::Read WatchedFile::read(OutputMark since) const {
  const std::string text = testing::read_file(file_);
  if (text.size() <= since.offset()) return {"", since};
  const std::size_t last_feed = text.rfind('\n');
  // With no line feed at or after the mark, the bytes past it are an unended line. For example,
  // "a\nERROR TCP pr" marked at 2 gives nothing and keeps mark 2.
  if (last_feed == std::string::npos || last_feed < since.offset()) return {"", since};
  // For "one\ntw" from 0, the last feed is at 3, so this returns "one\n" and mark 4.
  return {text.substr(since.offset(), last_feed + 1 - since.offset()), OutputMark(last_feed + 1)};
}

bool WatchedFile::wait_for(OutputMark since, std::string_view text,
                           const std::function<bool()>& writing) const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // Asked before the look, so a writer that ends just after the look is looked at once more.
    const bool more_may_come = writing();
    if (read(since).lines.find(text) != std::string::npos) return true;
    if (!more_may_come || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace lorvanta::integration

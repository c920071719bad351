/*
 * Writes a log line to standard output under a process-wide mutex. Short writes and EINTR are
 * retried until the whole line is out or a write fails.
 */
#include "logging/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace lorvanta::log {

void write_to_stdout(std::string_view line) noexcept {
  static std::mutex stdout_mutex;
  std::lock_guard lock(stdout_mutex);
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace lorvanta::log

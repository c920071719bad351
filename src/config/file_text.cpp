/*
 * Reads a whole file through a POSIX descriptor in 64 KiB chunks, refusing more than
 * max_config_file_bytes and any text that is not valid UTF-8.
 */
#include "config/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "text/utf8.hpp"

namespace lorvanta::config {
namespace {

// Closes the descriptor on every return path; a failed open holds -1 and closes nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::from_os(errno));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read cut short by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (got == 0) break;
    // Checked before appending, so a file of exactly the limit is accepted and the text never
    // grows past it.
    if (text.size() + static_cast<std::size_t>(got) > max_config_file_bytes) {
      return std::unexpected(IoError::custom("FileTooLarge", "configuration file is larger than 256 MiB"));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(IoError::custom("InvalidData", "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace lorvanta::config

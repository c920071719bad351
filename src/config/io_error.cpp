/*
 * Builds IoError values from an errno code or from a custom kind and message, and formats them.
 * from_os fills all three fields while custom leaves the OS code empty, and that empty code is
 * what message and debug_string use to pick their format.
 */
#include "config/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "config/text_quote.hpp"

namespace lorvanta::config {
namespace {

// Maps errno values to kind names; ENXIO and ENODEV share NotFound with ENOENT, and any code not
// listed becomes Uncategorized.
std::string kind_of(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EINTR:
      return "Interrupted";
    case ENOMEM:
      return "OutOfMemory";
    case EINVAL:
      return "InvalidInput";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EBUSY:
      return "ResourceBusy";
    case ETIMEDOUT:
      return "TimedOut";
    case EAGAIN:
      return "WouldBlock";
    case EFBIG:
      return "FileTooLarge";
    case ENXIO:
    case ENODEV:
      return "NotFound";
    case EEXIST:
      return "AlreadyExists";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EPIPE:
      return "BrokenPipe";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    case EINPROGRESS:
      return "InProgress";
    default:
      return "Uncategorized";
  }
}

// The text is copied into a std::string before the local buffer goes out of scope.
std::string os_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text;
}

}  // namespace

// The kind and text are derived from the code alone, so two errors built from the same code
// compare equal.
IoError IoError::from_os(int code) {
  IoError error;
  error.os_code_ = code;
  error.kind_ = kind_of(code);
  error.text_ = os_text(code);
  return error;
}

// No OS code is set, so message returns the text alone, as for the UTF-8 failure of
// read_text_file.
IoError IoError::custom(std::string kind, std::string message) {
  IoError error;
  error.kind_ = std::move(kind);
  error.text_ = std::move(message);
  return error;
}

std::string IoError::message() const {
  if (os_code_) return fmt::format("{} (os error {})", text_, *os_code_);
  return text_;
}

std::string IoError::debug_string() const {
  if (os_code_) {
    // The doubled braces are fmt escapes for literal braces, and the text is quoted by
    // debug_quoted.
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_, kind_, debug_quoted(text_));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_, debug_quoted(text_));
}

}  // namespace lorvanta::config

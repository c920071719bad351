#pragma once
// An input/output failure: an operating-system error number, or a failure of our
// own (such as text that is not UTF-8) with a kind and a message.

#include <optional>
#include <string>

namespace lorvanta::config {

class IoError {
 public:
  static IoError from_os(int code);
  static IoError custom(std::string kind, std::string message);

  std::optional<int> os_code() const { return os_code_; }
  const std::string& kind() const { return kind_; }

  // "No such file or directory (os error 2)", or the custom message.
  std::string message() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" },
  // or Custom { kind: InvalidData, error: "..." }.
  std::string debug_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  std::optional<int> os_code_;
  std::string kind_;
  std::string text_;
};

}  // namespace lorvanta::config

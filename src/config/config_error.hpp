#pragma once
// The error of finding, reading, parsing or validating the configuration.

#include <optional>
#include <string>
#include <variant>

#include "config/io_error.hpp"
#include "config/yaml_error.hpp"

namespace lorvanta::config {

class ConfigError {
 public:
  struct FileRead {
    IoError error;
  };
  struct Parse {
    YamlError error;
  };
  struct NotFound {
    std::string message;  // the whole message, path included
  };
  struct Validation {
    std::string message;
  };
  using Payload = std::variant<FileRead, Parse, NotFound, Validation>;

  static ConfigError file_read(IoError error) { return ConfigError(FileRead{std::move(error)}); }
  static ConfigError parse(YamlError error) { return ConfigError(Parse{std::move(error)}); }
  static ConfigError not_found(std::string message) { return ConfigError(NotFound{std::move(message)}); }
  static ConfigError validation(std::string message) { return ConfigError(Validation{std::move(message)}); }

  const Payload& payload() const { return payload_; }
  bool is_file_read() const { return std::holds_alternative<FileRead>(payload_); }
  bool is_parse() const { return std::holds_alternative<Parse>(payload_); }
  bool is_not_found() const { return std::holds_alternative<NotFound>(payload_); }
  bool is_validation() const { return std::holds_alternative<Validation>(payload_); }

  // "Failed to read configuration file: {}", "Failed to parse configuration: {}",
  // the NotFound text itself, "Invalid configuration: {}".
  std::string message() const;
  // FileRead(Os { ... }), Parse(Error("...")), NotFound("..."), Validation("...").
  std::string debug_string() const;
  // The message of the causing error: the I/O error of FileRead, the reading
  // error of Parse; none for NotFound and Validation.
  std::optional<std::string> source_message() const;

 private:
  explicit ConfigError(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

}  // namespace lorvanta::config

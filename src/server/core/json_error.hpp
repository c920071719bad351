#pragma once
// A failure to read or write JSON, as carried by AppError::Json.

#include <string>

namespace lorvanta::core {

struct JsonError {
  std::string message;

  // Error("<message>"), the message quoted.
  std::string debug_string() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace lorvanta::core

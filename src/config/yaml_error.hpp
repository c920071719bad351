#pragma once
// The error of reading a configuration text: a message and, when the reader
// knows it, the position (counted from 1) where the fault was found.

#include <cstdint>
#include <optional>
#include <string>

namespace lorvanta::config {

struct Mark {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct YamlError {
  std::string message;
  std::optional<Mark> position;

  // Error("...", line: L, column: C), the position part only when known.
  std::string debug_string() const;
  friend bool operator==(const YamlError&, const YamlError&) = default;
};

}  // namespace lorvanta::config

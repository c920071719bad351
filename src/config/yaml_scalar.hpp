#pragma once
// The meanings of YAML scalars: the typed value of the second reading pass, and
// the value forms the first reading pass accepts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvanta::config {

struct ScalarValue {
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string };
  Kind kind = Kind::string;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t negative_integer = 0;
  double floating = 0.0;
};

// `plain`: written without quotes and without a tag forcing a string.
ScalarValue resolve_scalar(std::string_view text, bool plain);

// "~", "null", "Null", "NULL" or the empty text.
bool is_null_text(std::string_view text);

// Unsigned integers as written: optional "+", decimal without a leading zero,
// or 0x, 0o, 0b digits; nothing above `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// A number with optional sign, fraction and exponent, or .inf/.nan spellings;
// numbers too large for a finite 32-bit float are refused.
std::optional<float> parse_f32(std::string_view text);

// true/false, yes/no, on/off, y/n in any letter case.
std::optional<bool> parse_loose_bool(std::string_view text);

}  // namespace lorvanta::config

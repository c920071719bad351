/*
 * Gives YAML scalar texts a typed meaning. resolve_scalar sorts a plain scalar into null, boolean,
 * integer, float or string, and the parse_ functions read the looser forms accepted by the first
 * reading pass. Integer texts go through magnitude, which takes decimal or 0x/0o/0b digits without
 * a sign. Floats must pass a strict syntax check before from_chars converts them, with strtod as
 * the fallback when the value is out of range.
 */
#include "config/yaml_scalar.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "text/ascii_case.hpp"

namespace lorvanta::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits of the given base, all of them, with no overflow beyond `max`.
std::optional<std::uint64_t> digits_value(std::string_view digits, int base, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars reports out_of_range beyond 64 bits and stops at the first character that is not a
  // digit. Either case, or a value above max, yields nothing.
  if (ec != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
  return value;
}

// Unsigned magnitude of an integer without its sign.
std::optional<std::uint64_t> magnitude(std::string_view text) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The prefixes are lowercase only, so "0X1F" is not an integer; "0x" with no digits after it
  // yields nothing.
  if (text.starts_with("0x")) return digits_value(text.substr(2), 16, max);
  if (text.starts_with("0o")) return digits_value(text.substr(2), 8, max);
  if (text.starts_with("0b")) return digits_value(text.substr(2), 2, max);
  if (text.empty() || !is_digit(text[0])) return std::nullopt;
  // A decimal number with a leading zero is refused: "0" reads as 0, but "007" gives nothing.
  if (text[0] == '0' && text.size() > 1) return std::nullopt;
  return digits_value(text, 10, max);
}

bool is_float_syntax(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on one side of the point or the other: "5.", ".5" and "5" pass,
  // while "." and the empty text fail.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    // An exponent marker needs digits after its optional sign: "1e5" passes, while "1e" and "1e+"
    // fail.
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

std::optional<double> special_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // A sign is accepted only before an infinity: "+.inf" and "-.INF" are read, but "-.nan" is not.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return std::numeric_limits<double>::infinity();
  if (body == ".nan" || body == ".NaN" || body == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// `text` has float syntax; from_chars takes no leading '+'.
double float_value(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow or underflow from_chars leaves value untouched, so strtod supplies the rounded
  // result, for example infinity for "1e400".
  if (ec == std::errc::result_out_of_range) {
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  return value;
}

}  // namespace

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

ScalarValue resolve_scalar(std::string_view text, bool plain) {
  ScalarValue value;
  // Quoted or tagged scalars stay strings.
  if (!plain) return value;
  using Kind = ScalarValue::Kind;
  if (is_null_text(text)) {
    value.kind = Kind::null;
    return value;
  }
  if (text::equals_ignoring_ascii_case(text, "true") || text::equals_ignoring_ascii_case(text, "false")) {
    value.kind = Kind::boolean;
    // Case was ignored in the comparison, so the first letter alone tells true from false: "TRUE"
    // and "tRuE" are both true.
    value.boolean = text[0] == 't' || text[0] == 'T';
    return value;
  }
  std::string_view unsigned_text = text;
  // text is not empty here, because the empty text was taken as null above.
  const bool negative = text[0] == '-';
  if (text[0] == '+' || negative) unsigned_text.remove_prefix(1);
  if (const auto number = magnitude(unsigned_text)) {
    // "-0" counts as unsigned 0.
    if (!negative || *number == 0) {
      value.kind = Kind::unsigned_integer;
      value.unsigned_integer = *number;
      return value;
    }
    // A negative value fits down to -2^63. The subtraction wraps in 64 bits and the cast yields
    // the negative, so "-9223372036854775808" becomes the smallest int64. Larger magnitudes fall
    // through and may still read as floats.
    if (*number <= std::uint64_t{1} << 63) {
      value.kind = Kind::negative_integer;
      value.negative_integer = static_cast<std::int64_t>(0 - *number);
      return value;
    }
  }
  if (const auto special = special_float(text)) {
    value.kind = Kind::floating;
    value.floating = *special;
    return value;
  }
  // A decimal integer written with a leading zero is left a string.
  const bool leading_zero_integer = unsigned_text.size() > 1 && unsigned_text[0] == '0' &&
                                    unsigned_text.find_first_not_of("0123456789") == std::string_view::npos;
  // Integers that were out of range reach this point and become floats, for example
  // "18446744073709551616" or a negative number beyond -2^63.
  if (!leading_zero_integer && is_float_syntax(text)) {
    value.kind = Kind::floating;
    value.floating = float_value(text);
    return value;
  }
  return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Only a plus sign is taken here; "-1" fails in magnitude.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto number = magnitude(text);
  if (!number || *number > max) return std::nullopt;
  return number;
}

std::optional<float> parse_f32(std::string_view text) {
  if (const auto special = special_float(text)) return static_cast<float>(*special);
  if (!is_float_syntax(text)) return std::nullopt;
  std::string_view digits = text;
  if (digits[0] == '+') digits.remove_prefix(1);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Beyond float's range from_chars fails, so the text is read as a double instead. A value too
  // large in magnitude, such as "1e39", yields nothing, while a tiny one such as "1e-50" is
  // narrowed toward zero.
  if (ec == std::errc::result_out_of_range) {
    const double wide = float_value(digits);
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(wide);
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> parse_loose_bool(std::string_view text) {
  for (const std::string_view yes : {"true", "yes", "on", "y"}) {
    if (text::equals_ignoring_ascii_case(text, yes)) return true;
  }
  for (const std::string_view no : {"false", "no", "off", "n"}) {
    if (text::equals_ignoring_ascii_case(text, no)) return false;
  }
  return std::nullopt;
}

}  // namespace lorvanta::config

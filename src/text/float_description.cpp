/*
 * Writes doubles in plain decimal notation for error messages. The exact form comes from
 * std::to_chars in fixed notation, into a buffer large enough for the widest fixed double. The
 * shortest form places the digits from shortest_digits around the decimal exponent kk, padding
 * with zeros.
 */
#include "text/float_description.hpp"

#include <charconv>
#include <cmath>

#include "text/shortest_digits.hpp"

namespace lorvanta::text {

std::string exact_float_description(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string out(buffer, ec == std::errc() ? end : buffer);
  // Appends .0 only when no point was written, so 5 becomes 5.0.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string shortest_float_description(double value) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (std::isinf(value)) return out + "inf";
  // Zero is handled before shortest_digits, which needs a non-zero magnitude; the signbit test
  // above keeps -0.0 as -0.0.
  if (value == 0) return out + "0.0";
  const ShortestDigits d = shortest_digits(std::fabs(value));
  const int n = d.length;
  const int kk = d.kk;
  // With digits 15: kk 3 (150) gives 150.0, kk 1 gives 1.5, and kk -1 (0.015) gives 0. plus one
  // zero plus 15, that is 0.015.
  if (kk >= n) {
    out.append(d.digits, n);
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0) {
    out.append(d.digits, kk);
    out.push_back('.');
    out.append(d.digits + kk, n - kk);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.digits, n);
  }
  return out;
}

}  // namespace lorvanta::text

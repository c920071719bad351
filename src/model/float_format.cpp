/*
 * Writes floats in a JSON form: non-finite values as null and zero as 0.0 or -0.0. Any other value
 * is written from its shortest digits, either as a plain decimal or in e-notation. The f32 and f64
 * forms differ only in which decimal-point positions stay plain.
 */
#include "model/float_format.hpp"

#include <cmath>
#include <cstdlib>

#include "text/shortest_digits.hpp"

namespace lorvanta::model {
namespace {

// The value is 0.digits times 10^kk. For example, 1500 has digits 15, kk 4 and k 2, giving 1500.0;
// 1.5 has kk 1, giving 1.5; for f32, 1e-7 has kk -6, giving 1e-7.
template <class Float>
void append_pretty(std::string& out, Float value, int max_plain_kk, int min_plain_kk_exclusive) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out += "0.0";
    return;
  }
  const text::ShortestDigits d = text::shortest_digits(std::fabs(value));
  const int n = d.length;
  const int kk = d.kk;
  const int k = kk - n;  // exponent of the last digit
  if (0 <= k && kk <= max_plain_kk) {
    out.append(d.digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_plain_kk) {
    out.append(d.digits, kk);
    out.push_back('.');
    out.append(d.digits + kk, n - kk);
  } else if (min_plain_kk_exclusive < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.digits, n);
  } else {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits + 1, n - 1);
    }
    // The exponent has no plus sign or padding: 1e20 as f64 (kk 21) gives "1e20".
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_f32_json(std::string& out, float value) { append_pretty(out, value, 13, -6); }
std::string f32_json(float value) {
  std::string out;
  append_f32_json(out, value);
  return out;
}

void append_f64_json(std::string& out, double value) { append_pretty(out, value, 16, -5); }
std::string f64_json(double value) {
  std::string out;
  append_f64_json(out, value);
  return out;
}

}  // namespace lorvanta::model

/*
 * Finds the shortest digits by formatting the magnitude with std::to_chars in scientific notation
 * without a precision. It then copies the digits with the point dropped and turns the printed
 * exponent e into kk = e + 1.
 */
#include "text/shortest_digits.hpp"

#include <charconv>

namespace lorvanta::text {
namespace {

template <class Float>
ShortestDigits digits_of(Float magnitude) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = text;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.length++] = *p;
  }
  int exponent = 0;
  // Skips the 'e' and an optional '+', since from_chars does not accept a plus sign; 1.5e+02 gives
  // digits 15 and kk 3.
  if (p < result.ptr) std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
  out.kk = exponent + 1;
  return out;
}

}  // namespace

ShortestDigits shortest_digits(float magnitude) { return digits_of(magnitude); }
ShortestDigits shortest_digits(double magnitude) { return digits_of(magnitude); }

}  // namespace lorvanta::text

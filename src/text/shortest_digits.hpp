#pragma once
// The shortest decimal digits that read back as the same floating-point value.

namespace lorvanta::text {

// The digits of a finite, non-zero magnitude, and kk, the decimal exponent with
// 10^(kk-1) <= |v| < 10^kk.
struct ShortestDigits {
  char digits[24];
  int length = 0;
  int kk = 0;
};

ShortestDigits shortest_digits(float magnitude);
ShortestDigits shortest_digits(double magnitude);

}  // namespace lorvanta::text

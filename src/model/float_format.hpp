#pragma once
// Decimal forms of floating-point values, from the shortest digits that read
// back as the same value.

#include <string>

#include "text/float_description.hpp"

namespace lorvanta::model {

// The JSON writer form of a 32-bit float: shortest round-trip digits laid out as
// 2.0, 0.7, 123456.0, 0.0001, 1e20, 1.5e-7 (the "pretty" layout: plain notation
// for decimal exponents kk with -6 < kk <= 13, exponent form otherwise).
// Non-finite values give "null".
void append_f32_json(std::string& out, float value);
std::string f32_json(float value);

// The same for a 64-bit float, with plain notation for -5 < kk <= 16.
void append_f64_json(std::string& out, double value);
std::string f64_json(double value);

// The form a refusal describes a 64-bit float in: shortest round-trip digits in
// plain decimal notation (1.0, 0.0000001, 100000000000000000000.0).
inline std::string f64_description(double value) { return text::shortest_float_description(value); }

}  // namespace lorvanta::model

#pragma once
// How an error message describes a 64-bit float: plain decimal notation, never
// an exponent, ".0" appended when no point is written (1.0, 0.0000001); NaN,
// inf, -inf.

#include <string>

namespace lorvanta::text {

// They differ only above 2^53: the exact form writes every digit of the value
// itself (1e23 as 99999999999999991611392.0), the shortest form the shortest
// digits that read back, then zeros (100000000000000000000000.0).
std::string exact_float_description(double value);     // configuration values
std::string shortest_float_description(double value);  // request values

}  // namespace lorvanta::text

/*
 * Compares exact_float_description, which writes every decimal digit of a double's binary value,
 * with shortest_float_description, which writes the shortest digits that identify the same double.
 * Also checks the digits and exponent that shortest_digits gives for doubles and floats.
 */
#include "text/float_description.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/shortest_digits.hpp"

namespace lorvanta::text {
namespace {

TEST(FloatDescription, ExactAndShortestDifferOnlyAbove2To53) {
  struct Row {
    double value;
    const char* exact;
    const char* shortest;
  };
  // Up to 2^53 = 9007199254740992, the two forms agree. 2^64 shows the shortest form padding with
  // zeros after 17 significant digits, and 1e23 shows that the nearest double lies below 10^23.
  const Row rows[] = {
      {1.0, "1.0", "1.0"},
      {-0.0, "-0.0", "-0.0"},
      {0.1, "0.1", "0.1"},
      {1e-7, "0.0000001", "0.0000001"},
      {9007199254740992.0, "9007199254740992.0", "9007199254740992.0"},
      {1e20, "100000000000000000000.0", "100000000000000000000.0"},
      {18446744073709551616.0, "18446744073709551616.0", "18446744073709552000.0"},
      {1e23, "99999999999999991611392.0", "100000000000000000000000.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(exact_float_description(row.value), row.exact) << row.exact;
    EXPECT_EQ(shortest_float_description(row.value), row.shortest) << row.shortest;
  }
}

TEST(ShortestDigits, DigitsAndExponent) {
  const auto digits = [](auto value) {
    const ShortestDigits d = shortest_digits(value);
    return std::string(d.digits, d.length) + "e" + std::to_string(d.kk);
  };
  // The value is 0.digits times 10 to the kk: "15e1" is 0.15 × 10 = 1.5, and "1e-2" is 0.1 × 0.01
  // = 0.001.
  EXPECT_EQ(digits(1.5), "15e1");
  EXPECT_EQ(digits(0.001), "1e-2");
  EXPECT_EQ(digits(1e23), "1e24");
  EXPECT_EQ(digits(0.1f), "1e0");  // a float's digits, not those of the double it widens to
  EXPECT_EQ(digits(3.4028235e38f), "34028235e39");
}

}  // namespace
}  // namespace lorvanta::text

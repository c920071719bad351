/*
 * Checks three number writers against fixed rows. f32_json and f64_json give the shortest digits
 * that read back to the same value, switch to an exponent outside a plain range, add .0 to whole
 * numbers and write any non-finite value as null. f64_description never uses an exponent.
 */
#include "model/float_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lorvanta::model {
namespace {

// For f32 the plain range runs from 1e-6 to 1e12: 1e12 is written out in full while 1e13 becomes
// 1e13, and 1e-6 stays 0.000001 while 1e-7 becomes 1e-7. 0.123456789f comes out as 0.12345679, the
// eight significant digits that single out that float.
TEST(FloatFormat, F32WriterForm) {
  const std::pair<float, const char*> rows[] = {{2.0f, "2.0"},
                                                {0.7f, "0.7"},
                                                {0.123456789f, "0.12345679"},
                                                {123456.0f, "123456.0"},
                                                {1e12f, "1000000000000.0"},
                                                {1e13f, "1e13"},
                                                {1.5e13f, "1.5e13"},
                                                {12345.678f, "12345.678"},
                                                {1e-6f, "0.000001"},
                                                {1.5e-6f, "0.0000015"},
                                                {1e-7f, "1e-7"},
                                                {1.5e-7f, "1.5e-7"},
                                                {1e20f, "1e20"},
                                                {0.0f, "0.0"},
                                                {-0.0f, "-0.0"},
                                                {-0.25f, "-0.25"},
                                                {3.4028235e38f, "3.4028235e38"},
                                                {1e-45f, "1e-45"},
                                                {std::numeric_limits<float>::infinity(), "null"},
                                                {-std::numeric_limits<float>::infinity(), "null"},
                                                {std::nanf(""), "null"}};
  // The expected text goes out with each failure, so the failing row is named.
  for (const auto& [value, text] : rows) EXPECT_EQ(f32_json(value), text) << text;
}

// For f64 the plain range reaches further up and less far down. 1e15 is written in full but 1e16
// is not, and 1e-5 stays plain while 1e-6 takes an exponent. 5e-324 keeps its single digit.
TEST(FloatFormat, F64WriterForm) {
  const std::pair<double, const char*> rows[] = {{1.0, "1.0"},
                                                 {0.1, "0.1"},
                                                 {1e15, "1000000000000000.0"},
                                                 {1e16, "1e16"},
                                                 {1.5, "1.5"},
                                                 {1e-5, "0.00001"},
                                                 {1e-6, "1e-6"},
                                                 {1.25e-6, "1.25e-6"},
                                                 {-0.0, "-0.0"},
                                                 {1e300, "1e300"},
                                                 {5e-324, "5e-324"},
                                                 {123.456, "123.456"},
                                                 {std::numeric_limits<double>::quiet_NaN(), "null"}};
  for (const auto& [value, text] : rows) EXPECT_EQ(f64_json(value), text) << text;
}

// Large values are padded with zeros rather than given more digits. 2^64 is written as its 17
// shortest digits 18446744073709552, then zeros, then .0, and 1e-7 is written out as 0.0000001.
TEST(FloatFormat, Description) {
  const std::pair<double, const char*> rows[] = {
      {1.0, "1.0"},        {100.0, "100.0"},     {1.5, "1.5"},
      {1e-7, "0.0000001"}, {-0.0, "-0.0"},       {1e20, "100000000000000000000.0"},
      {0.1, "0.1"},        {-2.5e-3, "-0.0025"}, {18446744073709551616.0, "18446744073709552000.0"}};
  for (const auto& [value, text] : rows) EXPECT_EQ(f64_description(value), text) << text;
  // 1e300 gives a 1, 300 zeros and .0, which is 303 characters.
  EXPECT_EQ(f64_description(1e300).size(), 303u);  // never an exponent
}

}  // namespace
}  // namespace lorvanta::model

/*
 * Checks that ascii_lower, on single bytes and on whole strings, folds only 'A' to 'Z'. Checks
 * that equals_ignoring_ascii_case treats only those letters as equal to their lower-case forms, in
 * both argument orders. The rows sit on both sides of the letter ranges and include bytes above
 * 0x7F, so a fold that touched any other byte would fail.
 */
#include "text/ascii_case.hpp"

#include <gtest/gtest.h>

#include "support/row_printer.hpp"

namespace lorvanta::text {
namespace {

// The neighbours of the letters and bytes of UTF-8 sequences stay as they are.
TEST(AsciiLower, OnlyCapitalLettersFold) {
  // '@' and '[' lie just outside 'A' to 'Z', and '`' and '{' just outside 'a' to 'z'. 0x80 to 0xFF
  // are UTF-8 bytes that must come back unchanged.
  const std::pair<char, char> rows[] = {
      {'@', '@'}, {'A', 'a'}, {'Z', 'z'},       {'[', '['},       {'`', '`'},       {'a', 'a'},
      {'z', 'z'}, {'{', '{'}, {'\x80', '\x80'}, {'\xC3', '\xC3'}, {'\xE0', '\xE0'}, {'\xFF', '\xFF'}};
  for (const auto& [byte, lowered] : rows) {
    // The byte is printed as an unsigned number, so a failing row above 0x7F is readable.
    EXPECT_EQ(ascii_lower(byte), lowered) << static_cast<int>(static_cast<unsigned char>(byte));
  }
  EXPECT_EQ(ascii_lower("Content-TYPE: \xC3\x89t\xC3\xA9 @[`{"), "content-type: \xC3\x89t\xC3\xA9 @[`{");
}

struct Comparison {
  const char* name;
  std::string_view a;
  std::string_view b;
  bool equal;
};
void PrintTo(const Comparison& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class EqualsIgnoringAsciiCase : public ::testing::TestWithParam<Comparison> {};

TEST_P(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(equals_ignoring_ascii_case(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(equals_ignoring_ascii_case(GetParam().b, GetParam().a), GetParam().equal);
}

// Each unequal pair differs by 0x20, like a letter and its other case: '@' 0x40 and '`' 0x60, 0xC0
// and 0xE0. Only the letter rows count as equal, and 'longer' shows that a prefix is not equal.
INSTANTIATE_TEST_SUITE_P(Rows, EqualsIgnoringAsciiCase,
                         ::testing::Values(Comparison{"empty", "", "", true},
                                           Comparison{"mixed_case", "Content-Length", "cONTENT-lENGTH", true},
                                           Comparison{"first_letter", "A", "a", true},
                                           Comparison{"last_letter", "Z", "z", true},
                                           Comparison{"at_and_backtick", "@", "`", false},
                                           Comparison{"brackets_and_braces", "[", "{", false},
                                           Comparison{"underscore_and_delete", "_", "\x7F", false},
                                           Comparison{"utf8_capital_e_acute", "\xC3\x89", "\xC3\xA9", false},
                                           Comparison{"bytes_above_0x7f", "\xC0", "\xE0", false},
                                           Comparison{"longer", "ab", "abc", false}),
                         [](const ::testing::TestParamInfo<Comparison>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lorvanta::text

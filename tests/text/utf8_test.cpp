/*
 * Checks utf8_sequence_length, in its string and pointer-and-size forms, and
 * utf8_ill_formed_length, is_valid_utf8 and lossy_utf8. The first gives the length of a
 * well-formed sequence at the front of a text, or 0; the second gives how many bytes one U+FFFD
 * stands for when the front is malformed. The range rows cover each lead byte from 0x00 to 0xFF
 * exactly once.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::text {
namespace {

// Every lead byte, each followed by bytes that complete a sequence where one can.
struct LeadRange {
  const char* name;
  unsigned first;
  unsigned last;
  std::string_view after;
  std::size_t length;
};
void PrintTo(const LeadRange& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class Utf8LeadByte : public ::testing::TestWithParam<LeadRange> {};

TEST_P(Utf8LeadByte, SequenceLength) {
  const LeadRange& row = GetParam();
  // lead is unsigned, so the loop reaches 0xFF and stops instead of wrapping as a char would.
  for (unsigned lead = row.first; lead <= row.last; ++lead) {
    const std::string text = std::string(1, static_cast<char>(lead)) + std::string(row.after);
    EXPECT_EQ(utf8_sequence_length(text), row.length) << std::hex << lead;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(utf8_sequence_length(p, text.size()), row.length) << std::hex << lead;
  }
}

// The following bytes respect the narrower second-byte ranges. E0 needs A0 to BF and F0 needs 90
// to BF to rule out overlong forms, and F4 with 80 stays at or below U+10FFFF. The ascii row shows
// that the bytes after a one-byte character are not taken into its length.
INSTANTIATE_TEST_SUITE_P(Rows, Utf8LeadByte,
                         ::testing::Values(LeadRange{"ascii", 0x00, 0x7F, "\x80\x80\x80", 1},
                                           LeadRange{"continuation_bytes", 0x80, 0xBF, "\x80\x80\x80", 0},
                                           LeadRange{"overlong_two_byte", 0xC0, 0xC1, "\x80\x80\x80", 0},
                                           LeadRange{"two_byte", 0xC2, 0xDF, "\xBF", 2},
                                           LeadRange{"e0_from_a0", 0xE0, 0xE0, "\xA0\x80", 3},
                                           LeadRange{"three_byte", 0xE1, 0xEF, "\x80\xBF", 3},
                                           LeadRange{"f0_from_90", 0xF0, 0xF0, "\x90\x80\x80", 4},
                                           LeadRange{"four_byte", 0xF1, 0xF4, "\x80\x80\xBF", 4},
                                           LeadRange{"above_u10ffff", 0xF5, 0xFF, "\x80\x80\x80", 0}),
                         [](const ::testing::TestParamInfo<LeadRange>& info) {
                           return std::string(info.param.name);
                         });

struct Front {
  const char* name;
  std::string_view text;
  std::size_t length;      // of the well-formed sequence, or 0
  std::size_t ill_formed;  // what one U+FFFD stands for, or 0
};
void PrintTo(const Front& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class Utf8SequenceFront : public ::testing::TestWithParam<Front> {};

TEST_P(Utf8SequenceFront, WellOrIllFormed) {
  EXPECT_EQ(utf8_sequence_length(GetParam().text), GetParam().length);
  EXPECT_EQ(utf8_ill_formed_length(GetParam().text), GetParam().ill_formed);
}

// Both counts are 0 for an empty text, and ill_formed is 0 when the front is well formed. A valid
// start of a cut-off sequence counts as one replacement, so E2 82 before 'z' gives 2 and F0 9F 98
// gives 3. A lead followed by a byte that cannot continue it gives 1, whether that byte is ASCII,
// overlong or would reach a surrogate or a code point above U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Rows, Utf8SequenceFront,
    ::testing::Values(
        Front{"empty", "", 0, 0}, Front{"ascii", "a\xFF", 1, 0}, Front{"lone_lead", "\xC3", 0, 1},
        Front{"lead_then_ascii",
              "\xC3"
              "A",
              0, 1},
        Front{"e0_overlong", "\xE0\x9F\x80", 0, 1}, Front{"ed_last_below_surrogates", "\xED\x9F\xBF", 3, 0},
        Front{"ed_surrogate", "\xED\xA0\x80", 0, 1}, Front{"f0_overlong", "\xF0\x8F\x80\x80", 0, 1},
        Front{"f4_last", "\xF4\x8F\xBF\xBF", 4, 0}, Front{"f4_above_u10ffff", "\xF4\x90\x80\x80", 0, 1},
        Front{"truncated_three_byte", "\xE2\x82z", 0, 2}, Front{"truncated_four_byte", "\xF0\x9F\x98", 0, 3}),
    [](const ::testing::TestParamInfo<Front>& info) { return std::string(info.param.name); });

TEST(Utf8Text, CheckAndRepair) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x99\x82"));
  // A lead byte at the end of the text, with nothing after it, makes the text invalid.
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));
  // One replacement for a truncated sequence, one for each byte of a surrogate.
  EXPECT_EQ(lossy_utf8("a\xE2\x82z\xFF\xED\xA0\x80"), "a\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace lorvanta::text

/*
 * Checks how token counts are read from a whole, non-streamed answer body. usage_of_answer yields
 * nullopt only when the body is not one valid JSON value, and otherwise a Usage in which every
 * absent or unusable count reads as zero. read_usage keeps that difference apart, reporting an
 * absent prompt count as nullopt rather than zero.
 */
#include "server/chat/json_usage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

struct UsageCase {
  std::string name;
  std::string body;
  std::optional<Usage> usage;  // none: not JSON
};

// Lets gtest print a failing row through the shared row printer.
void PrintTo(const UsageCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class UsageOfAnswerTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageOfAnswerTest, ReadsBothCounts) { EXPECT_EQ(usage_of_answer(GetParam().body), GetParam().usage); }

// Wraps inner in depth pairs of brackets; nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Expected result for a body that is not JSON.
const std::optional<Usage> kNotJson;

// The rows show only the top-level object's own usage member counts; a non-object usage or top
// level reads as zero counts. A count must be a non-negative integer without fraction or exponent
// that fits 64 bits, else that count alone is zero. Repeated keys take the last value, even an
// unusable one, and a repeated usage replaces the earlier one whole. Counting the outer object,
// 127 levels of nesting are read and 128 make the body not JSON, as do invalid UTF-8, lone
// surrogates, raw control bytes and trailing text.
INSTANTIATE_TEST_SUITE_P(
    Rows, UsageOfAnswerTest,
    ::testing::Values(
        UsageCase{"Both", R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", Usage{10, 5}},
        UsageCase{"AmongOtherMembers",
                  R"({"id":"x","choices":[{"message":{"content":"usage"}}],"usage":{"total_tokens":3,)"
                  R"("completion_tokens":2,"prompt_tokens":1},"z":null})",
                  Usage{1, 2}},
        UsageCase{"BlanksAround", " \n\t{ \"usage\" : { \"prompt_tokens\" : 7 } }\r\n ", Usage{7, 0}},
        UsageCase{"NoUsage", R"({"choices":[]})", Usage{0, 0}},
        UsageCase{"UsageNotObject", R"({"usage":[1,2]})", Usage{0, 0}},
        UsageCase{"UsageNull", R"({"usage":null})", Usage{0, 0}},
        UsageCase{"NestedUsageIgnored", R"({"x":{"usage":{"prompt_tokens":4,"completion_tokens":4}}})",
                  Usage{0, 0}},
        UsageCase{"Fraction", R"({"usage":{"prompt_tokens":12.0,"completion_tokens":3}})", Usage{0, 3}},
        UsageCase{"Exponent", R"({"usage":{"prompt_tokens":1e2,"completion_tokens":3}})", Usage{0, 3}},
        UsageCase{"Negative", R"({"usage":{"prompt_tokens":-1,"completion_tokens":3}})", Usage{0, 3}},
        UsageCase{"NegativeZero", R"({"usage":{"prompt_tokens":-0,"completion_tokens":3}})", Usage{0, 3}},
        UsageCase{"StringNumber", R"({"usage":{"prompt_tokens":"5","completion_tokens":3}})", Usage{0, 3}},
        UsageCase{"NullCount", R"({"usage":{"prompt_tokens":null,"completion_tokens":3}})", Usage{0, 3}},
        UsageCase{"Largest", R"({"usage":{"prompt_tokens":18446744073709551615}})",
                  Usage{18446744073709551615u, 0}},
        UsageCase{"BeyondSixtyFourBits", R"({"usage":{"prompt_tokens":18446744073709551616}})", Usage{0, 0}},
        UsageCase{"LastRepeatedCountWins", R"({"usage":{"prompt_tokens":5,"prompt_tokens":6}})", Usage{6, 0}},
        UsageCase{"LaterBadCountWins", R"({"usage":{"prompt_tokens":5,"prompt_tokens":"6"}})", Usage{0, 0}},
        UsageCase{"LastRepeatedUsageWins",
                  R"({"usage":{"prompt_tokens":5,"completion_tokens":1},"usage":{"completion_tokens":2}})",
                  Usage{0, 2}},
        UsageCase{"EscapedKey", R"({"us\u0061ge":{"prompt_tokens":9}})", Usage{9, 0}},
        UsageCase{"TopLevelArray", R"([{"usage":{"prompt_tokens":9}}])", Usage{0, 0}},
        UsageCase{"TopLevelScalar", "42", Usage{0, 0}},
        UsageCase{"NestingAtTheLimit", R"({"a":)" + nested(126, "1") + "}", Usage{0, 0}},
        UsageCase{"NestingBeyondTheLimit", R"({"a":)" + nested(127, "1") + "}", kNotJson},
        UsageCase{"Empty", "", kNotJson}, UsageCase{"Blanks", "  \n", kNotJson},
        UsageCase{"Html", "<html>busy</html>", kNotJson},
        UsageCase{"TwoValues", R"({"usage":{"prompt_tokens":1}} {})", kNotJson},
        UsageCase{"TrailingGarbage", R"({"usage":{"prompt_tokens":1}}x)", kNotJson},
        UsageCase{"Truncated", R"({"usage":{"prompt_tokens":1})", kNotJson},
        UsageCase{"TrailingComma", R"({"usage":{"prompt_tokens":1,}})", kNotJson},
        UsageCase{"BadUtf8InString", "{\"a\":\"\xff\",\"usage\":{\"prompt_tokens\":1}}", kNotJson},
        UsageCase{"BadUtf8InKey", "{\"\xc3\":1}", kNotJson},
        UsageCase{"LoneSurrogateEscape", R"({"a":"\ud800","usage":{"prompt_tokens":1}})", kNotJson},
        UsageCase{"ControlCharacterInString", "{\"a\":\"\x01\"}", kNotJson},
        UsageCase{"BadLiteral", R"({"a":nul})", kNotJson}, UsageCase{"LeadingZero", R"({"a":01})", kNotJson}),
    [](const auto& info) { return info.param.name; });

// An absent prompt_tokens stays nullopt while an explicit 0 reads as 0; an empty object gives the
// default UsageFields, and text that is not JSON gives nullopt for the whole.
TEST(ReadUsageTest, TellsAbsentFromZero) {
  EXPECT_EQ(read_usage(R"({"usage":{"completion_tokens":0}})"), (UsageFields{std::nullopt, 0}));
  EXPECT_EQ(read_usage(R"({"usage":{"prompt_tokens":0,"completion_tokens":0}})"), (UsageFields{0, 0}));
  EXPECT_EQ(read_usage(R"({})"), UsageFields{});
  EXPECT_EQ(read_usage("{"), std::nullopt);
}

// About 5.9 million bytes of choices, 59 bytes per entry times 100,000, lie before usage, so the
// counts must still be found at the end of a large body.
TEST(ReadUsageTest, LargeAnswerIsReadWithoutTrouble) {
  std::string body = R"({"choices":[)";
  for (int i = 0; i < 100'000; ++i) body += R"({"index":1,"message":{"role":"assistant","content":"abc"}},)";
  // The null closes the array after the loop's trailing comma, keeping the body valid JSON.
  body += R"(null],"usage":{"prompt_tokens":3,"completion_tokens":4}})";
  EXPECT_EQ(usage_of_answer(body), (Usage{3, 4}));
}

}  // namespace
}  // namespace lorvanta::server::chat

#include "text/debug_quote.hpp"

#include <gtest/gtest.h>

#include "support/row_printer.hpp"

namespace lorvanta::text {
namespace {

// One text through the three rules side by side.
struct Quoting {
  const char* name;
  std::string_view text;
  const char* config_value;
  const char* json_string;
  const char* path;
};
void PrintTo(const Quoting& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class DebugQuote : public ::testing::TestWithParam<Quoting> {};

TEST_P(DebugQuote, EachRuleItsOwnForm) {
  EXPECT_EQ(quote_config_value(GetParam().text), GetParam().config_value);
  EXPECT_EQ(quote_json_string(GetParam().text), GetParam().json_string);
  EXPECT_EQ(quote_path(GetParam().text), GetParam().path);
}

// In truncated_sequence, the config form spends one U+FFFD on the two-byte stub \xE2\x82, while
// the path form writes each byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, DebugQuote,
    ::testing::Values(
        Quoting{"empty", "", R"("")", R"("")", R"("")"},
        Quoting{"named_escapes", std::string_view("\"\\\n\r\t\0", 6), R"("\"\\\n\r\t\0")",
                R"("\"\\\n\r\t\0")", R"("\"\\\n\r\t\0")"},
        Quoting{"c0_and_delete", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")", R"("\u{1}\u{1b}\u{7f}")",
                R"("\u{1}\u{1b}\u{7f}")"},
        Quoting{"c1_first_and_last", "\xC2\x80\xC2\x9F", R"("\u{80}\u{9f}")", R"("\u{80}\u{9f}")",
                R"("\u{80}\u{9f}")"},
        Quoting{"printable_kept", "it's caf\xC3\xA9 \xC2\xA0", "\"it's caf\xC3\xA9 \xC2\xA0\"",
                "\"it's caf\xC3\xA9 \xC2\xA0\"", "\"it's caf\xC3\xA9 \xC2\xA0\""},
        // Soft hyphen, zero-width space, byte-order mark, private use: escaped only in JSON strings.
        Quoting{"invisible", "\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF\xEE\x80\x80",
                "\"\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF\xEE\x80\x80\"", R"("\u{ad}\u{200b}\u{feff}\u{e000}")",
                "\"\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF\xEE\x80\x80\""},
        Quoting{"byte_not_utf8", "a\xFF", "\"a\uFFFD\"", "\"a\xFF\"", R"("a\xFF")"},
        Quoting{"truncated_sequence", "\xE2\x82z\x05", "\"\uFFFDz\\u{5}\"", "\"\xE2\x82z\\u{5}\"",
                R"("\xE2\x82z\u{5}")"}),
    [](const ::testing::TestParamInfo<Quoting>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvanta::text

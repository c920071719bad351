/*
 * Checks that escape_controls and append_escaping_controls turn C0 controls, DEL and UTF-8-encoded
 * C1 controls into escapes and keep every other byte, including bytes that are not UTF-8.
 * append_escaping_controls adds its text after what the string already holds.
 */
#include "text/control_escape.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_printer.hpp"

namespace lorvanta::text {
namespace {

struct Escaping {
  const char* name;
  std::string_view text;
  std::string_view logged;
};
void PrintTo(const Escaping& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ControlEscape : public ::testing::TestWithParam<Escaping> {};

TEST_P(ControlEscape, ControlsEscapedAllElseKept) {
  EXPECT_EQ(escape_controls(GetParam().text), GetParam().logged);
  // The "x=" prefix shows that appending keeps the string's earlier content.
  std::string appended = "x=";
  append_escaping_controls(appended, GetParam().text);
  EXPECT_EQ(appended, "x=" + std::string(GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ControlEscape,
    ::testing::Values(
        Escaping{"empty", "", ""},
        // Quotes, backslashes, escapes already written out and non-ASCII text stay as they are.
        Escaping{"plain_kept",
                 R"(model="a\b" \n caf)"
                 "\xC3\xA9 \xE2\x86\x92",
                 R"(model="a\b" \n caf)"
                 "\xC3\xA9 \xE2\x86\x92"},
        Escaping{"named", "a\nb\rc\td", R"(a\nb\rc\td)"},
        Escaping{"forged_line", "m\n2024-01-01T00:00:00.000000Z ERROR lorvanta::server: forged",
                 R"(m\n2024-01-01T00:00:00.000000Z ERROR lorvanta::server: forged)"},
        Escaping{"escape_sequence", "\x1b[31mred\x1b[0m", R"(\u001b[31mred\u001b[0m)"},
        Escaping{"c0_edges_and_delete", std::string_view("\0\x01\x1f\x7f", 4), R"(\u0000\u0001\u001f\u007f)"},
        Escaping{"c1_edges", "\xC2\x80 \xC2\x9B \xC2\x9F", R"(\u0080 \u009b \u009f)"},
        Escaping{"after_c1_kept", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
        // Bytes that are not UTF-8 are not characters: kept, and a control after them still escaped.
        Escaping{"not_utf8_kept", "\xFF\x9B\xE2\xC2\x85\xC2", "\xFF\x9B\xE2\\u0085\xC2"},
        Escaping{"control_at_both_ends", "\x07mid\x08", R"(\u0007mid\u0008)"}),
    [](const ::testing::TestParamInfo<Escaping>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvanta::text

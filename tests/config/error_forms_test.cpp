// Message texts and debug forms of the configuration errors.
#include <gtest/gtest.h>

#include "config/config_error.hpp"
#include "config/text_quote.hpp"

namespace lorvanta::config {
namespace {

TEST(ErrorForms, QuotedTexts) {
  struct Row {
    const char* name;
    std::string_view text;
    const char* quoted;
  };
  // The text field is a string_view so the nul row can carry an embedded zero byte with an
  // explicit length of 3. A plain C string would end at that byte.
  const Row rows[] = {
      {"plain", "abc", R"("abc")"},
      {"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"windows_path", R"(C:\cfg\x.yaml)", R"("C:\\cfg\\x.yaml")"},
      {"line_breaks_and_tab", "a\nb\r\tc", R"("a\nb\r\tc")"},
      {"nul", std::string_view("a\0b", 3), R"("a\0b")"},
      {"escape_and_delete", "\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"c1_control", "\xc2\x85", R"("\u{85}")"},
      {"unicode_kept", "caf\xc3\xa9 \xe2\x86\x92", "\"caf\xc3\xa9 \xe2\x86\x92\""},
      {"single_quote_kept", "it's", R"("it's")"},
      {"invalid_utf8", "a\xff", "\"a\xef\xbf\xbd\""},
      {"truncated_sequence_one_replacement", "a\xe2\x82z\xf0\x9f\x98", "\"a\xef\xbf\xbdz\xef\xbf\xbd\""},
      {"surrogate_bytes_each_replaced", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(debug_quoted(row.text), row.quoted);
  }
}

// The position suffix appears only when a Mark is given. The message inside is escaped the same
// way as above, which is why the inner quotes come out as \".
TEST(ErrorForms, ReadingErrorDebugForm) {
  EXPECT_EQ((YamlError{"missing field `url`", std::nullopt}).debug_string(),
            R"x(Error("missing field `url`"))x");
  EXPECT_EQ((YamlError{"bad \"x\"", Mark{3, 7}}).debug_string(),
            R"x(Error("bad \"x\"", line: 3, column: 7))x");
}

// message() puts a fixed phrase for each kind in front of the text, except NotFound, whose text
// stands as given. debug_string() wraps the text in the variant's name. source_message() holds the
// inner error's text only for FileRead and Parse, and is empty for NotFound and Validation.
TEST(ErrorForms, EachVariant) {
  struct Row {
    const char* name;
    ConfigError error;
    const char* message;
    const char* debug;
    std::optional<std::string> source;
  };
  // from_os turns an OS error code into a kind and a system message, so the expected texts here
  // match this platform's codes 2 and 13. For parse errors, message() drops the position but the
  // debug form keeps it. For NotFound, backslashes are doubled only in the debug form.
  const Row rows[] = {
      {"file_read", ConfigError::file_read(IoError::from_os(2)),
       "Failed to read configuration file: No such file or directory (os error 2)",
       R"x(FileRead(Os { code: 2, kind: NotFound, message: "No such file or directory" }))x",
       "No such file or directory (os error 2)"},
      {"file_read_permission", ConfigError::file_read(IoError::from_os(13)),
       "Failed to read configuration file: Permission denied (os error 13)",
       R"x(FileRead(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))x",
       "Permission denied (os error 13)"},
      {"parse_with_position", ConfigError::parse(YamlError{"duplicate entry with key \"a\"", Mark{2, 1}}),
       "Failed to parse configuration: duplicate entry with key \"a\"",
       R"x(Parse(Error("duplicate entry with key \"a\"", line: 2, column: 1)))x",
       "duplicate entry with key \"a\""},
      {"not_found_backslashes",
       ConfigError::not_found(
           R"(Configuration file not found: C:\x.yaml. Create one from config/default.yaml)"),
       R"(Configuration file not found: C:\x.yaml. Create one from config/default.yaml)",
       R"x(NotFound("Configuration file not found: C:\\x.yaml. Create one from config/default.yaml"))x",
       std::nullopt},
      {"validation", ConfigError::validation("llm.endpoint must not be empty"),
       "Invalid configuration: llm.endpoint must not be empty",
       R"x(Validation("llm.endpoint must not be empty"))x", std::nullopt},
      {"validation_bind_address",
       ConfigError::validation("Invalid bind address: invalid socket address syntax"),
       "Invalid configuration: Invalid bind address: invalid socket address syntax",
       R"x(Validation("Invalid bind address: invalid socket address syntax"))x", std::nullopt},
  };
  // source is an optional, so the nullopt rows require source_message() to be empty as well.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    EXPECT_EQ(row.error.source_message(), row.source);
  }
}

}  // namespace
}  // namespace lorvanta::config

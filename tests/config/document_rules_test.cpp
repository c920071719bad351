// Document-level rules: one document, the directive check, duplicate keys,
// merge keys and their errors, syntax errors.
#include <gtest/gtest.h>

#include "yaml_test_support.hpp"

namespace lorvanta::config {
namespace {

using testing::read_error;
using testing::read_ok;

// One table row: a name that SCOPED_TRACE shows on failure, the YAML input, and the expected debug
// form of the reading error, compared as exact text.
struct ErrorCase {
  const char* name;
  std::string yaml;
  const char* error;
};

// Each row goes through read_error, and the whole debug string is compared. The message wording,
// the escaping and any line and column suffix must all match exactly. The trace names the failing
// row, because every row reports from this same source line.
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_error(row.yaml), row.error);
  }
}

// A file with no content, or only comments, is an error rather than an empty configuration. A
// second document is rejected outright.
TEST(DocumentRules, DocumentCount) {
  expect_errors({
      {"empty", "", R"x(Error("EOF while parsing a value"))x"},
      {"only_comments", "# nothing\n\n  # here\n", R"x(Error("EOF while parsing a value"))x"},
      {"two_documents", "server: {}\n---\nllm: {}\n",
       R"x(Error("deserializing from YAML containing more than one document is not supported"))x"},
  });
  // An explicit document start, or an explicit null document closed by "...", reads as Config{}
  // with every field at its default.
  EXPECT_EQ(read_ok("---\n"), Config{});
  EXPECT_EQ(read_ok("--- ~\n...\n"), Config{});
}

// A first line starting with %YAML needs a version of digits and a dot, and nothing after it but a
// comment. Comment lines, blank lines and indentation before it don't hide the directive. In the
// after_comments row, %YAML1.2 fails because it has no space before the version.
TEST(DocumentRules, DirectiveCheck) {
  expect_errors({
      {"no_version", "%YAML\nserver: {}\n", R"x(Error("invalid %YAML directive"))x"},
      {"bad_version", "%YAML 1.x\n---\nserver: {}\n", R"x(Error("invalid %YAML directive"))x"},
      {"trailing_word", "%YAML 1.2 extra\n---\n{}\n", R"x(Error("invalid %YAML directive"))x"},
      {"after_comments", "# c\n\n   %YAML1.2\n---\n{}\n", R"x(Error("invalid %YAML directive"))x"},
  });
  // Directives other than %YAML, such as %TAG, are not checked at all.
  EXPECT_EQ(read_ok("%YAML 1.2 # fine\n---\nllm: {model: m}\n").llm.model, "m");
  EXPECT_EQ(read_ok("%TAG ! tag:example.com,2000:\n---\nllm: {model: m}\n").llm.model, "m");
  // Only the first line that is not blank or a comment is looked at.
  EXPECT_EQ(read_ok("llm: {model: \"%YAML\"}\n").llm.model, "%YAML");
}

// Keys are compared by their resolved value, not their spelling: ~ and null, true and True, 1 and
// 0x1, 16 and +0x10, and -1.5 and -1.50 each collide. The position points at the second key and
// the message names the first one. Nested maps prefix their path, as in "server:" or
// "upstreams[0]:". Unknown keys are checked too. When the first key came through an alias, the
// message has no "first defined at" part.
TEST(DocumentRules, DuplicateKeys) {
  expect_errors({
      {"root_section", "server: {}\nserver: {}\n",
       R"x(Error("duplicate entry with key \"server\" (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"section_key", "server:\n  bind: a\n  bind: b\n",
       R"x(Error("server: duplicate entry with key \"bind\" (first defined at line 2 column 3)", line: 3, column: 3))x"},
      {"unknown_key", "llm:\n  extra: 1\n  extra: 2\n",
       R"x(Error("llm: duplicate entry with key \"extra\" (first defined at line 2 column 3)", line: 3, column: 3))x"},
      {"null_keys", "~: 1\nnull: 2\n",
       R"x(Error("duplicate entry with null key (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"boolean_keys", "true: 1\nTrue: 2\n",
       R"x(Error("duplicate entry with key `true` (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"number_keys", "1: a\n0x1: b\n",
       R"x(Error("duplicate entry with key 1 (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"number_key_as_its_value", "16: a\n+0x10: b\n",
       R"x(Error("duplicate entry with key 16 (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"float_keys", "-1.5: a\n-1.50: b\n",
       R"x(Error("duplicate entry with key -1.5 (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"quoted_and_plain", "\"llm\": {}\nllm: {}\n",
       R"x(Error("duplicate entry with key \"llm\" (first defined at line 1 column 1)", line: 2, column: 1))x"},
      {"first_key_an_alias", "x: &k bind\nserver: {*k : a, bind: b}\n",
       R"x(Error("server: duplicate entry with key \"bind\"", line: 2, column: 18))x"},
      {"in_upstream_element", "upstreams:\n- name: a\n  name: b\n",
       R"x(Error("upstreams[0]: duplicate entry with key \"name\" (first defined at line 2 column 3)", line: 3, column: 3))x"},
  });
  // Text and number are different keys, and so are keys with different tags.
  EXPECT_EQ(read_ok("\"1\": a\n1: b\n"), Config{});
  // Both keys here are unknown root keys, so they are ignored and the result is Config{}.
  EXPECT_EQ(read_ok("!a x: 1\n!b x: 2\n"), Config{});
}

// With no failure, "<<" is read as an ordinary unknown key and skipped. So upstream_timeout_secs
// keeps 120, not the anchored 30.
TEST(DocumentRules, MergeKeysOnlyWhenFirstPassFails) {
  const char* merged = "defaults: &d {upstream_timeout_secs: 30}\nserver: {<<: *d}\n";
  EXPECT_EQ(read_ok(merged).server.upstream_timeout_secs, 120u);

  // "~" for a list fails the first pass, so the merge now takes effect.
  const std::string failing = std::string(merged) + "routing: {fast_local_intents: ~}\n";
  // The input that fails the first pass reads successfully on the second one. That shows the
  // second pass accepts "~" for fast_local_intents, while the merge supplies 30.
  EXPECT_EQ(read_ok(failing).server.upstream_timeout_secs, 30u);

  // Keys of the mapping itself win; of several sources the first wins.
  const Config several = read_ok(
      "a: &a {bind: from_a, upstream_timeout_secs: 1}\n"
      "b: &b {bind: from_b, upstream_timeout_secs: 2, sanitize_tools: true}\n"
      "server: {<<: [*a, *b], upstream_timeout_secs: 9}\n"
      "routing: {fast_local_intents: ~}\n");
  // bind comes from a, the first source listed. The timeout 9 comes from server's own key.
  // sanitize_tools exists only in b, so later sources still fill keys the earlier ones lack.
  EXPECT_EQ(several.server.bind, "from_a");
  EXPECT_EQ(several.server.upstream_timeout_secs, 9u);
  EXPECT_TRUE(several.server.sanitize_tools);

  // Merges chain: a source's own merge is resolved first.
  const Config chained =
      read_ok("a: &a {bind: deep}\nb: &b {<<: *a}\nserver: {<<: *b}\nrouting: {fast_local_intents: ~}\n");
  // b merges a and server merges b, so bind reaches server through two levels.
  EXPECT_EQ(chained.server.bind, "deep");

  // The second pass reports its own errors, including merged-in values.
  EXPECT_EQ(
      read_error("d: &d {upstream_timeout_secs: yes}\nserver: {<<: *d}\nrouting: {fast_local_intents: ~}\n"),
      R"x(Error("invalid type: string \"yes\", expected u64"))x");
}

// The first six rows show that only a mapping, or a list of mappings, is accepted for "<<". A
// scalar or null value and a non-mapping list element each get their own message, and tags are
// refused. A source that contains its own merge, directly or in a nested mapping, is reported as
// recursive.
TEST(DocumentRules, MergeErrors) {
  // Appended to each row, this makes the first pass fail, so merge resolution runs. The leading
  // newline ends the row's flow mapping line first.
  const std::string fail = "\nrouting: {fast_local_intents: ~}\n";
  expect_errors({
      {"scalar_value", "server: {<<: 1}" + fail,
       R"x(Error("expected a mapping or list of mappings for merging, but found scalar"))x"},
      {"null_value", "server: {<<: ~}" + fail,
       R"x(Error("expected a mapping or list of mappings for merging, but found scalar"))x"},
      {"scalar_element", "server: {<<: [1]}" + fail,
       R"x(Error("expected a mapping for merging, but found scalar"))x"},
      {"sequence_element", "server: {<<: [[1]]}" + fail,
       R"x(Error("expected a mapping for merging, but found sequence"))x"},
      {"tagged_value", "server: {<<: !x {a: 1}}" + fail, R"x(Error("unexpected tagged value in merge"))x"},
      {"tagged_element", "server: {<<: [!x {a: 1}]}" + fail,
       R"x(Error("unexpected tagged value in merge"))x"},
      {"recursive", "server: &s {bind: a, <<: *s}" + fail, R"x(Error("encountered recursive merge alias"))x"},
      {"recursive_nested", "server: &s {x: {<<: *s}}" + fail,
       R"x(Error("encountered recursive merge alias"))x"},
  });
  // The same files pass when the first pass accepts them: "<<" is then an ordinary, skipped key.
  EXPECT_EQ(read_ok("server: {<<: 1}"), Config{});
  // Without the failing line, the self-referencing "<<: *s" is just a skipped key, so no recursion
  // error is raised and bind is still read.
  EXPECT_EQ(read_ok("server: &s {bind: a, <<: *s}").server.bind, "a");
  // Merge errors are found in skipped parts of the file too.
  EXPECT_EQ(read_error("other: {<<: [[1]]}" + fail),
            R"x(Error("expected a mapping for merging, but found sequence"))x");
}

// The parser's own message text isn't pinned down, only that a failure carries a non-empty message
// and a position.
TEST(DocumentRules, SyntaxErrorsCarryTheParserMessageAndPosition) {
  auto config = Config::from_yaml_str("server:\n  bind: [a\nllm: {}\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().position.has_value());
  EXPECT_FALSE(config.error().message.empty());

  // A tab used as indentation is rejected, and the position points at the second line, where the
  // tab is.
  auto tab = Config::from_yaml_str("server:\n\tbind: a\n");
  ASSERT_FALSE(tab.has_value());
  EXPECT_EQ(tab.error().position->line, 2u);

  // Text that is not valid UTF-8 makes reading fail; only the failure itself is checked.
  auto bad_utf8 = Config::from_yaml_str("llm: {model: \"\xff\"}\n");
  ASSERT_FALSE(bad_utf8.has_value());
}

}  // namespace
}  // namespace lorvanta::config

// Reading limits: measured over the whole text before reading, and the nesting
// and repetition limits of the reading itself.
#include <gtest/gtest.h>

#include <string>

#include "yaml_test_support.hpp"

namespace lorvanta::config {
namespace {

using testing::read_error;
using testing::read_ok;

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A flow sequence of `count` aliases of one anchor.
std::string aliases_of_one_anchor(std::size_t count) { return "[&a 0" + repeated(", *a", count) + "]"; }

TEST(Limits, BudgetCountsBeforeReading) {
  struct Row {
    const char* name;
    std::string yaml;
    const char* error;
  };
  std::string anchors = "[";
  for (int i = 0; i <= 50'000; ++i) anchors += "&a" + std::to_string(i) + " 0,";
  anchors += "]";
  const Row rows[] = {
      {"nodes", "x: [" + repeated("0,", 250'001) + "]",
       R"x(Error("YAML budget exceeded: Nodes { nodes: 250001 }"))x"},
      {"depth", repeated("[", 2'001), R"x(Error("YAML budget exceeded: Depth { depth: 2001 }"))x"},
      {"documents", repeated("--- {}\n", 1'025),
       R"x(Error("YAML budget exceeded: Documents { documents: 1025 }"))x"},
      {"anchors", anchors, R"x(Error("YAML budget exceeded: Anchors { anchors: 50001 }"))x"},
      {"aliases", aliases_of_one_anchor(50'001),
       R"x(Error("YAML budget exceeded: Aliases { aliases: 50001 }"))x"},
      {"ratio", "x: " + aliases_of_one_anchor(100),
       R"x(Error("YAML budget exceeded: AliasAnchorRatio { aliases: 100, anchors: 1 }"))x"},
      {"scalar_bytes", "x: " + std::string(64u * 1024 * 1024 + 1, 'a'),
       R"x(Error("YAML budget exceeded: ScalarBytes { total_scalar_bytes: 67108866 }"))x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_error(row.yaml), row.error);
  }
}

TEST(Limits, CountsAtTheirLimitPass) {
  EXPECT_EQ(read_ok("x: " + aliases_of_one_anchor(99)), Config{});
  // The root mapping is the first level.
  EXPECT_EQ(read_ok("x: " + repeated("[", 127) + repeated("]", 127)), Config{});
  EXPECT_EQ(read_error("x: " + repeated("[", 128) + repeated("]", 128)),
            R"x(Error("recursion limit exceeded", line: 1, column: 131))x");
  EXPECT_EQ(read_ok(repeated("--- {}\n", 1)), Config{});
}

TEST(Limits, RecursionLimit) {
  EXPECT_EQ(read_error(repeated("[", 129) + repeated("]", 129)),
            R"x(Error("recursion limit exceeded", line: 1, column: 129))x");
  // Nesting counts through aliases: 100 levels under an alias placed 40 deep.
  const std::string deep = "a: &a " + repeated("[", 100) + repeated("]", 100) + "\nb: " + repeated("[", 40) +
                           "*a" + repeated("]", 40) + "\n";
  EXPECT_EQ(read_error(deep), R"x(Error("recursion limit exceeded", line: 2, column: 44))x");
  // An alias inside the node it names would nest without end.
  EXPECT_EQ(read_error("a: &a [*a]\n"), R"x(Error("recursion limit exceeded", line: 1, column: 8))x");
}

TEST(Limits, RepetitionLimit) {
  // Each level holds ten aliases of the level below.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 7; ++level) {
    const std::string below = "*l" + std::to_string(level - 1);
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + below;
    for (int i = 1; i < 10; ++i) laughs += ", " + below;
    laughs += "]\n";
  }
  EXPECT_EQ(read_error(laughs), R"x(Error("repetition limit exceeded"))x");
  // A few levels stay within the limit.
  EXPECT_EQ(read_error("a: &a [x, x]\nb: &b [*a, *a]\nc: [*b, *b]\n"), "ok");
}

}  // namespace
}  // namespace lorvanta::config

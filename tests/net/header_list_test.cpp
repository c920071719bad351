/*
 * Tests a header list that keeps name-value pairs in insertion order and matches names with only
 * ASCII letters folded to one case. add appends even a repeated name, and find returns a pointer
 * to the first match's value or null. set leaves one header of that name holding the new value,
 * appending it when none matched, and remove drops every match.
 */
#include "net/header_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lorvanta::net {
namespace {

TEST(HeaderList, FindsFirstValueIgnoringAsciiCase) {
  HeaderList headers;
  headers.add("Content-Type", "application/json");
  headers.add("content-type", "text/plain");
  ASSERT_NE(headers.find("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*headers.find("content-type"), "application/json");
  // An absent name gives a null pointer, not an empty value.
  EXPECT_EQ(headers.find("content-length"), nullptr);
}

TEST(HeaderList, SetReplacesEveryHeaderOfThatName) {
  HeaderList headers;
  headers.add("Vary", "a");
  headers.add("x", "1");
  headers.add("vary", "b");
  // Both vary headers collapse into one holding c; the count of 2 includes x.
  headers.set("vary", "c");
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(*headers.find("VARY"), "c");
}

TEST(HeaderList, RemoveDropsEveryHeaderOfThatNameAndKeepsTheRest) {
  HeaderList headers;
  headers.add("Vary", "a");
  headers.add("x", "1");
  headers.add("vary", "b");
  headers.remove("VARY");
  // Removing an absent name changes nothing.
  headers.remove("absent");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(*headers.find("x"), "1");
}

TEST(HeaderList, KeepsInsertionOrderAndSetAppendsAnAbsentName) {
  HeaderList headers;
  headers.add("b", "1");
  headers.add("A", "2");
  headers.add("b", "3");
  // set appends c at the end since no header had that name.
  headers.set("c", "4");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const Header& h : headers) seen.emplace_back(h.name, h.value);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"b", "1"}, {"A", "2"}, {"b", "3"}, {"c", "4"}};
  EXPECT_EQ(seen, expected);
}

// A name matches only names that differ from it in the case of ASCII letters: the
// bytes 32 away from '@', '[', '_', '`', '{' and from those of UTF-8 are other names.
TEST(HeaderList, OnlyAsciiLettersFold) {
  struct Row {
    const char* name;
    std::string stored;
    std::string asked;
    bool found;
  };
  const Row rows[] = {
      {"letters", "X-Trace-Id", "x-TRACE-iD", true},
      {"at_and_backtick", "x@", "x`", false},
      {"bracket_and_brace", "x[", "x{", false},
      {"underscore_and_delete", "x_", "x\x7F", false},
      {"utf8_capital_and_small_e_acute", "x\xC3\x89", "x\xC3\xA9", false},
      {"utf8_lead_bytes", "x\xC0", "x\xE0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeaderList headers;
    headers.add(row.stored, "v");
    EXPECT_EQ(headers.contains(row.asked), row.found);
    headers.set(row.asked, "w");
    // set replaces when the names matched and otherwise appends, so the count shows whether they
    // matched.
    EXPECT_EQ(headers.size(), row.found ? 1u : 2u);
  }
}

}  // namespace
}  // namespace lorvanta::net

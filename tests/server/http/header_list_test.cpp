/*
 * Checks HeaderList's name handling. find ignores ASCII case and returns the first value added
 * under that name. set leaves a single header of that name holding the new value.
 */
#include <gtest/gtest.h>

#include "server/http/exchange.hpp"

namespace lorvanta::http {
namespace {

TEST(HeaderList, FindsFirstValueIgnoringAsciiCase) {
  HeaderList headers;
  headers.add("Content-Type", "application/json");
  headers.add("content-type", "text/plain");
  ASSERT_NE(headers.find("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*headers.find("content-type"), "application/json");
  EXPECT_EQ(headers.find("content-length"), nullptr);
}

TEST(HeaderList, SetReplacesEveryHeaderOfThatName) {
  HeaderList headers;
  headers.add("Vary", "a");
  headers.add("x", "1");
  headers.add("vary", "b");
  headers.set("vary", "c");
  // Both vary headers give way to one, leaving it and x.
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(*headers.find("VARY"), "c");
}

}  // namespace
}  // namespace lorvanta::http

#include "main/path_debug.hpp"

#include <gtest/gtest.h>

namespace lorvanta::startup {
namespace {

TEST(PathDebug, QuotesAndEscapes) {
  EXPECT_EQ(path_debug("lorvanta.yaml"), R"("lorvanta.yaml")");
  EXPECT_EQ(path_debug(R"(C:\dir\"a".yaml)"), R"("C:\\dir\\\"a\".yaml")");
  EXPECT_EQ(path_debug("a\tb\nc"), R"("a\tb\nc")");
  EXPECT_EQ(path_debug("\x1b"), R"("\u{1b}")");
  EXPECT_EQ(path_debug("é/ü"), "\"é/ü\"");
  EXPECT_EQ(path_debug(""), R"("")");
}

TEST(PathDebug, BytesThatAreNotUtf8AreWrittenInHex) {
  EXPECT_EQ(path_debug("a\xff"
                       "b\xc3"),
            R"("a\xFFb\xC3")");
}

}  // namespace
}  // namespace lorvanta::startup

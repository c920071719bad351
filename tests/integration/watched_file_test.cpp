// The waits on a service's output: they look only after the mark they are
// given, and only at lines already ended, so an earlier request's line or a
// line half written cannot satisfy them.

#include "integration/watched_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/row_printer.hpp"
#include "support/temp_folder.hpp"

namespace lorvanta::integration {
namespace {

using testing::TempFolder;

void append(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

struct WaitCase {
  std::string name;
  std::string before_mark;
  std::string after_mark;
  bool found;
};
void PrintTo(const WaitCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class WatchedFileWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WatchedFileWait, LooksOnlyAtEndedLinesAfterTheMark) {
  const WaitCase& c = GetParam();
  TempFolder dir;
  const WatchedFile file(dir.write("out.txt", c.before_mark));
  const OutputMark mark = file.mark();
  append(file.path(), c.after_mark);
  // Nothing more is written: the wait looks once and answers.
  EXPECT_EQ(file.wait_for(mark, "TCP probe", [] { return false; }), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchedFileWait,
    ::testing::Values(WaitCase{"OnlyBeforeTheMark", "a\nERROR TCP probe 1\n", "b\n", false},
                      WaitCase{"AfterTheMark", "a\nERROR TCP probe 1\n", "ERROR TCP probe 2\n", true},
                      WaitCase{"LineNotYetEnded", "a\n", "ERROR TCP probe 2", false},
                      WaitCase{"MarkBeforeAnUnendedLine", "a\nERROR TCP pr", "obe 2\n", true}),
    [](const auto& info) { return info.param.name; });

TEST(WatchedFileRead, TakesEndedLinesAndGoesOnAfterThem) {
  TempFolder dir;
  const WatchedFile file(dir.write("out.txt", "one\ntw"));
  const WatchedFile::Read first = file.read(file.beginning());
  EXPECT_EQ(first.lines, "one\n");
  append(file.path(), "o\nthree\n");
  const WatchedFile::Read second = file.read(first.end);
  EXPECT_EQ(second.lines, "two\nthree\n");
  EXPECT_EQ(file.read(second.end).lines, "");
  EXPECT_EQ(file.mark(), second.end);
}

}  // namespace
}  // namespace lorvanta::integration

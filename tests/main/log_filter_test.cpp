/*
 * Tests LogFilter, which reads comma-separated directives, each a level, a target, or
 * target=level, and then answers whether an event of a given level and target is shown. parse
 * reports unreadable text as a failure, while parse_or_info falls back to an info filter. Each row
 * pairs filter text with events and the expected answer for each.
 */
#include "main/log_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::startup {
namespace {

using log::Level;

// An event to try, with whether the filter should let it through.
struct Event {
  Level level;
  std::string target;
  bool shown;
};

struct FilterCase {
  std::string name;
  std::string text;
  std::vector<Event> events;
};

void PrintTo(const FilterCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTest, AdmitsExactlyTheExpectedEvents) {
  const FilterCase& c = GetParam();
  // parse_or_info is used, so text that parse would refuse becomes an info filter here instead of
  // failing.
  const LogFilter filter = LogFilter::parse_or_info(c.text);
  for (const Event& e : c.events) {
    EXPECT_EQ(filter.enabled(e.level, e.target), e.shown)
        << "level " << static_cast<int>(e.level) << " target " << e.target;
  }
}

// A bare level covers every target and ignores case, while off or empty text shows nothing.
// target=level covers that target and names under it after ::, but not a longer name sharing its
// prefix such as lorvantax. The most specific directive decides, and a bare target shows all its
// levels. A misspelt bare level is read as a target, while a bad level or an empty target after =
// makes the whole text fall back to info. Blanks and empty pieces are skipped.
INSTANTIATE_TEST_SUITE_P(
    Directives, LogFilterTest,
    ::testing::Values(
        FilterCase{"InfoShowsInfoAndErrorNotDebug",
                   "info",
                   {{Level::info, "lorvanta", true},
                    {Level::error, "lorvanta::server", true},
                    {Level::warn, "other", true},
                    {Level::debug, "lorvanta", false}}},
        FilterCase{"ErrorHidesInfo",
                   "error",
                   {{Level::info, "lorvanta", false}, {Level::error, "lorvanta::server", true}}},
        FilterCase{"LevelNamesIgnoreCase", "WARN", {{Level::warn, "x", true}, {Level::info, "x", false}}},
        FilterCase{"OffShowsNothing", "off", {{Level::error, "lorvanta", false}}},
        FilterCase{"EmptyTextShowsNothing",
                   "",
                   {{Level::error, "lorvanta", false}, {Level::info, "lorvanta::server", false}}},
        FilterCase{"TargetLevelCoversTargetsBelow",
                   "lorvanta=error",
                   {{Level::error, "lorvanta::server", true},
                    {Level::info, "lorvanta::server", false},
                    {Level::error, "other", false},
                    {Level::error, "lorvantax", false}}},
        FilterCase{"MostSpecificDirectiveDecides",
                   "error,lorvanta::server=info",
                   {{Level::info, "lorvanta::server", true},
                    {Level::info, "lorvanta", false},
                    {Level::error, "lorvanta", true}}},
        FilterCase{"TargetAloneShowsEveryLevelOfIt",
                   "lorvanta::server",
                   {{Level::trace, "lorvanta::server", true}, {Level::info, "lorvanta", false}}},
        FilterCase{"MisspeltLevelIsATargetName",
                   "inof",
                   {{Level::info, "lorvanta", false}, {Level::error, "lorvanta::server", false}}},
        FilterCase{
            "UnknownLevelAfterEqualsFallsBackToInfo",
            "lorvanta=loud",
            {{Level::info, "lorvanta", true}, {Level::info, "other", true}, {Level::debug, "x", false}}},
        FilterCase{"EmptyTargetBeforeEqualsFallsBackToInfo",
                   "=debug",
                   {{Level::debug, "x", false}, {Level::info, "x", true}}},
        FilterCase{"EmptyPiecesAndBlanksAreSkipped",
                   " debug , ",
                   {{Level::debug, "x", true}, {Level::trace, "x", false}}}),
    [](const auto& info) { return info.param.name; });

TEST(LogFilterParse, ReportsUnreadableText) {
  // An unknown level after = and a second = are both failures for parse.
  EXPECT_FALSE(LogFilter::parse("lorvanta=loud").has_value());
  EXPECT_FALSE(LogFilter::parse("a=b=c").has_value());
  // Empty text parses to no directives, which is why it shows nothing above.
  ASSERT_TRUE(LogFilter::parse("").has_value());
  EXPECT_TRUE(LogFilter::parse("")->directives().empty());
}

}  // namespace
}  // namespace lorvanta::startup

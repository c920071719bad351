/*
 * Checks the exact text of one log line: a UTC timestamp with microseconds, the level
 * right-aligned in five, an optional thread number, the target with a colon, and the message with
 * its control characters escaped. The first option turns ANSI colours on and the second adds the
 * thread part.
 */
#include "logging/line_format.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace lorvanta::log {
namespace {

using namespace std::chrono;

// 2024-03-05T07:08:09.012345Z
const system_clock::time_point kTime =
    sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + microseconds{12345};

TEST(LineFormat, ConsoleLineWithoutColours) {
  // Thread 1 prints as 01, and the padded level " INFO" leaves two spaces after the timestamp.
  EXPECT_EQ(format_line({false, true}, kTime, Level::info, 1, "lorvanta", "Starting LORVANTA v0.1.0"),
            "2024-03-05T07:08:09.012345Z  INFO ThreadId(01) lorvanta: Starting LORVANTA v0.1.0\n");
}

TEST(LineFormat, FileLineHasNoThread) {
  EXPECT_EQ(format_line({false, false}, kTime, Level::error, 7, "lorvanta::server", "boom"),
            "2024-03-05T07:08:09.012345Z ERROR lorvanta::server: boom\n");
}

TEST(LineFormat, ThreadNumbersPadToTwoDigitsAtLeast) {
  // A number wider than two digits is printed whole, not cut.
  EXPECT_NE(format_line({false, true}, kTime, Level::info, 123, "t", "m").find(" ThreadId(123) "),
            std::string::npos);
}

TEST(LineFormat, ColoursDimTimestampAndTargetAndColourTheLevel) {
  // The timestamp and the target with its colon are dimmed with ESC[2m, and warn is yellow (33);
  // each is closed with ESC[0m.
  EXPECT_EQ(format_line({true, true}, kTime, Level::warn, 2, "lorvanta", "m"),
            "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[33m WARN\x1b[0m ThreadId(02) "
            "\x1b[2mlorvanta:\x1b[0m m\n");
}

TEST(LineFormat, ControlCharactersOfTheMessageAreEscapedOnBothOutputs) {
  // A line feed in a message could forge a second log line, so it is written as a literal
  // backslash and n, keeping the event on one line.
  const std::string_view forged = "Chat completion request: model=m\n2024-03-05T07:08:09.012345Z ERROR x: y";
  const std::string_view escaped =
      R"(Chat completion request: model=m\n2024-03-05T07:08:09.012345Z ERROR x: y)";
  EXPECT_EQ(
      format_line({false, true}, kTime, Level::info, 1, "lorvanta::server", forged),
      "2024-03-05T07:08:09.012345Z  INFO ThreadId(01) lorvanta::server: " + std::string(escaped) + "\n");
  EXPECT_EQ(format_line({false, false}, kTime, Level::info, 1, "lorvanta::server", forged),
            "2024-03-05T07:08:09.012345Z  INFO lorvanta::server: " + std::string(escaped) + "\n");
  // The console's own colour codes stay; those in the message do not reach the console raw.
  EXPECT_EQ(format_line({true, false}, kTime, Level::error, 1, "t", "body=\x1b[2J\r\t\"q\\\"\x7f"),
            "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt:\x1b[0m "
            R"(body=\u001b[2J\r\t"q\"\u007f)"
            "\n");
}

TEST(LineFormat, LevelsRightAlignedInFive) {
  EXPECT_EQ(padded_level_name(Level::trace), "TRACE");
  EXPECT_EQ(padded_level_name(Level::debug), "DEBUG");
  EXPECT_EQ(padded_level_name(Level::info), " INFO");
  EXPECT_EQ(padded_level_name(Level::warn), " WARN");
  EXPECT_EQ(padded_level_name(Level::error), "ERROR");
}

TEST(LineFormat, TimestampOfWholeSecondKeepsSixDigits) {
  // Zero microseconds still print as six digits.
  EXPECT_EQ(utc_timestamp(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59.000000Z");
  EXPECT_EQ(utc_date(kTime), "2024-03-05");
}

}  // namespace
}  // namespace lorvanta::log

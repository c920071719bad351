/*
 * Checks two stages of reading streamed event text. EventLineScanner takes the body chunk by
 * chunk, hands each completed line to a callback and holds the unfinished tail until the next
 * feed. event_line_usage then reads one such line and returns token counts only from a qualifying
 * data line.
 */
#include "server/chat/event_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

// One scanner row: chunks are fed in order to a single scanner.
struct ScanCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // the lines completed, in order
  std::string pending;             // what is kept after the last chunk
};

void PrintTo(const ScanCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class EventLineScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(EventLineScannerTest, SplitsCompleteLines) {
  // One scanner takes every chunk, so text held back from one chunk joins the start of the next.
  EventLineScanner scanner;
  std::vector<std::string> lines;
  for (const auto& chunk : GetParam().chunks) {
    // The callback copies each line at once, since it arrives as a string_view.
    scanner.feed(chunk, [&](std::string_view line) { lines.emplace_back(line); });
  }
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(scanner.pending(), GetParam().pending);
}

// A tail exactly kLineBufferLimit bytes long, the largest the rows show kept between feeds.
const std::string kLimit(kLineBufferLimit, 'x');

// The rows fix these rules: a line ends at a newline, one carriage return just before it is
// dropped, and a lone carriage return stays in the line. Complete lines are delivered whatever
// their length. Only the unfinished tail is bounded: held text plus the new chunk's tail is kept
// up to kLineBufferLimit bytes, one byte more drops it all, and the next bytes then start a fresh
// line, as GrowingRestDropped reads tail after its drop.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventLineScannerTest,
    ::testing::Values(
        ScanCase{"OneLine", {"data: a\n"}, {"data: a"}, ""},
        ScanCase{"SeveralInOneChunk", {"a\nb\n\nc"}, {"a", "b", ""}, "c"},
        ScanCase{"SplitAcrossChunks", {"da", "ta: ", "x\ny"}, {"data: x"}, "y"},
        ScanCase{"CrLf", {"a\r\nb\r", "\n"}, {"a", "b"}, ""},
        ScanCase{"OnlyOneCarriageReturnDropped", {"a\r\r\n"}, {"a\r"}, ""},
        ScanCase{"LoneCarriageReturnIsNoEnd", {"a\rb\n"}, {"a\rb"}, ""},
        ScanCase{"EmptyChunks", {"", "a", "", "\n", ""}, {"a"}, ""},
        ScanCase{"LastLineWithoutFeedKept", {"a\nb"}, {"a"}, "b"},
        ScanCase{"RestAtTheBoundKept", {kLimit}, {}, kLimit},
        ScanCase{"RestBeyondTheBoundDropped", {kLimit + "y"}, {}, ""},
        ScanCase{"HeldAndChunkAtTheBoundKept", {"data", kLimit.substr(4)}, {}, "data" + kLimit.substr(4)},
        ScanCase{"HeldAndChunkOneOverDropped", {"data", kLimit.substr(3)}, {}, ""},
        ScanCase{"HeldAndChunkOneOverThenLine", {"data", kLimit.substr(3), "y\n"}, {"y"}, ""},
        ScanCase{"GrowingRestDropped", {"data: " + kLimit.substr(6), "y", "tail\n"}, {"tail"}, ""},
        ScanCase{"LongLineReadWhenItsFeedArrives", {kLimit, "yz\n"}, {kLimit + "yz"}, ""},
        ScanCase{"LongLineInOneChunkRead", {kLimit + kLimit + "\nq"}, {kLimit + kLimit}, "q"},
        ScanCase{"LongTailAfterLinesDropped", {"a\n" + kLimit + "y", "b\n"}, {"a", "b"}, ""}),
    [](const auto& info) { return info.param.name; });

// One row for event_line_usage: a single line and the counts expected from it, none when it yields
// nothing.
struct LineCase {
  std::string name;
  std::string line;
  std::optional<Usage> usage;
};

void PrintTo(const LineCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class EventLineUsageTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLineUsageTest, CountsQualifyingUsage) {
  EXPECT_EQ(event_line_usage(GetParam().line), GetParam().usage);
}

// Shorthand for rows that yield no counts.
const std::optional<Usage> kNone;

// The rows show the line must begin with lowercase data: at its very first byte, blanks after the
// colon are skipped, and the rest must be one complete JSON value; [DONE] yields nothing. A result
// comes back in these rows only when prompt_tokens is a non-zero integer, so completion_tokens
// alone, both zero, or a fractional prompt count give none.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventLineUsageTest,
    ::testing::Values(
        LineCase{"Both", R"(data: {"usage":{"prompt_tokens":10,"completion_tokens":5}})", Usage{10, 5}},
        LineCase{"NoBlank", R"(data:{"usage":{"prompt_tokens":1,"completion_tokens":2}})", Usage{1, 2}},
        LineCase{"TwoBlanksStillJson", R"(data:  {"usage":{"prompt_tokens":1,"completion_tokens":2}})",
                 Usage{1, 2}},
        LineCase{"PromptOnlyNonZero", R"(data: {"usage":{"prompt_tokens":10,"completion_tokens":0}})",
                 Usage{10, 0}},
        LineCase{"BothZero", R"(data: {"usage":{"prompt_tokens":0,"completion_tokens":0}})", kNone},
        LineCase{"CompletionOnly", R"(data: {"usage":{"completion_tokens":5}})", kNone},
        LineCase{"Fraction", R"(data: {"usage":{"prompt_tokens":10.0,"completion_tokens":5}})", kNone},
        LineCase{"UsageNull", R"(data: {"usage":null})", kNone}, LineCase{"Done", "data: [DONE]", kNone},
        LineCase{"DoneNoBlank", "data:[DONE]", kNone}, LineCase{"DoneTwoBlanks", "data:  [DONE]", kNone},
        LineCase{"UpperCase", R"(DATA: {"usage":{"prompt_tokens":1,"completion_tokens":2}})", kNone},
        LineCase{"Comment", R"(: {"usage":{"prompt_tokens":1,"completion_tokens":2}})", kNone},
        LineCase{"EventField", "event: usage", kNone}, LineCase{"Short", "data", kNone},
        LineCase{"EmptyPayload", "data:", kNone},
        LineCase{"NotJson", R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2}} x)", kNone},
        LineCase{"LeadingBlank", R"( data: {"usage":{"prompt_tokens":1,"completion_tokens":2}})", kNone}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::server::chat

// The fast-routing lines of both roads, as the roads log them for a decision.
// The other lines are checked whole in the tests of the roads and the relay.

#include "server/chat/road_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

using routing::FastRouting;
using routing::IntentClass;

// Which road's fast-routing logger a row calls.
enum class Road { NonStream, Stream };

// One row: the road, the fast-routing result, if any, and the messages expected after the "INFO
// lorvanta::server: " prefix.
struct FastRoutingCase {
  std::string name;
  Road road;
  std::optional<FastRouting> fast;  // none: the fast-local test did not pass
  std::vector<std::string> lines;   // INFO lorvanta::server messages
};

void PrintTo(const FastRoutingCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class FastRoutingLineTest : public ::testing::TestWithParam<FastRoutingCase> {};

// The first take() empties the capture so that only this call's lines are compared. A decision
// without a fast result must log nothing.
TEST_P(FastRoutingLineTest, OneLineWhenTheFastLocalTestPassed) {
  const FastRoutingCase& c = GetParam();
  auto& capture = testing::LogCapture::get();
  capture.take();
  routing::RouteDecision decision;
  decision.fast = c.fast;
  if (c.road == Road::NonStream) {
    log_non_stream_fast_routing(decision);
  } else {
    log_stream_fast_routing(decision);
  }
  std::vector<std::string> expected;
  for (const auto& line : c.lines) expected.push_back("INFO lorvanta::server: " + line);
  EXPECT_EQ(capture.take(), expected);
}

// The rows pin the line's form. The intent is printed in upper case and the confidence with two
// decimals (0.7 becomes 0.70). The third and fourth fields appear as "messages kept/total", as in
// 2/4. When none is kept, the line instead says that all of the total exceed the local budget,
// even when the total is 0. The stream road drops "(non-stream)" and ends its fallback with "to
// remote".
INSTANTIATE_TEST_SUITE_P(
    Rows, FastRoutingLineTest,
    ::testing::Values(
        FastRoutingCase{"NonStreamNotFast", Road::NonStream, std::nullopt, {}},
        FastRoutingCase{"StreamNotFast", Road::Stream, std::nullopt, {}},
        FastRoutingCase{"NonStreamKept",
                        Road::NonStream,
                        FastRouting{IntentClass::Shell, 0.8f, 2, 4},
                        {"Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, messages 2/4"}},
        FastRoutingCase{"NonStreamTwoDecimals",
                        Road::NonStream,
                        FastRouting{IntentClass::Debug, 0.75f, 3, 9},
                        {"Fast routing (non-stream): intent=DEBUG conf=0.75 \u2192 local LLM, messages 3/9"}},
        FastRoutingCase{
            "NonStreamTrailingZero",
            Road::NonStream,
            FastRouting{IntentClass::SimpleCode, 0.7f, 1, 1},
            {"Fast routing (non-stream): intent=SIMPLE_CODE conf=0.70 \u2192 local LLM, messages 1/1"}},
        FastRoutingCase{
            "NonStreamNothingKept",
            Road::NonStream,
            FastRouting{IntentClass::Meta, 0.9f, 0, 12},
            {"Fast routing (non-stream): intent=META conf=0.90 \u2014 all 12 messages exceed local "
             "budget, falling back"}},
        FastRoutingCase{"NonStreamNoMessages",
                        Road::NonStream,
                        FastRouting{IntentClass::Unknown, 0.3f, 0, 0},
                        {"Fast routing (non-stream): intent=UNKNOWN conf=0.30 \u2014 all 0 messages exceed "
                         "local budget, falling back"}},
        FastRoutingCase{"StreamKept",
                        Road::Stream,
                        FastRouting{IntentClass::Meta, 0.9f, 2, 5},
                        {"Fast routing: intent=META conf=0.90 \u2192 local LLM, messages 2/5"}},
        FastRoutingCase{"StreamNothingKept",
                        Road::Stream,
                        FastRouting{IntentClass::Meta, 0.9f, 0, 5},
                        {"Fast routing: intent=META conf=0.90 \u2014 all 5 messages exceed local budget, "
                         "falling back to remote"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::server::chat

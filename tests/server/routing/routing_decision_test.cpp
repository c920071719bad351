#include "server/routing/routing_decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::routing {
namespace {

using model::ChatMessage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class RoutingDecision : public ::testing::Test {
 protected:
  RoutingDecision() {
    config.llm.model = "local-model";
    config.llm.max_context = 8192;
    config.routing.fast_local_intents = {"shell"};
    config.routing.confidence_threshold = 0.8f;
  }

  model::ChatCompletionRequest request(std::string model, std::vector<ChatMessage> messages) {
    model::ChatCompletionRequest r;
    r.model = std::move(model);
    r.messages = std::move(messages);
    return r;
  }

  config::Config config;
};

TEST_F(RoutingDecision, LocalModelGoesLocalUntrimmedWhateverTheIntent) {
  // Far beyond the budget, and an intent that would fast-route.
  const auto r = request("local-model", {user(std::string(100'000, 'x')), user("run the tests")});
  const RouteDecision d = decide_route(r, config);
  EXPECT_EQ(d.kind, RouteKind::LocalAsReceived);
  EXPECT_EQ(d.classification.intent, IntentClass::Shell);  // classified all the same
  EXPECT_FALSE(d.fast.has_value());
}

TEST_F(RoutingDecision, LocalModelIsComparedByteForByte) {
  const RouteDecision d = decide_route(request("Local-Model", {user("thanks")}), config);
  EXPECT_EQ(d.kind, RouteKind::Remote);
}

TEST_F(RoutingDecision, FastRoutedKeepsTheBudgetedMessages) {
  auto r =
      request("gpt-x", {system("be brief"), user(std::string(20'000, 'x')), assistant("ok"), user("ls -la")});
  r.max_tokens = 7;
  r.stream_options = model::StreamOptions{true};
  r.tools = std::vector<model::Tool>{};
  RouteDecision d = decide_route(r, config);
  ASSERT_EQ(d.kind, RouteKind::LocalFastRouted);
  ASSERT_TRUE(d.fast.has_value());
  EXPECT_EQ(d.fast->intent, IntentClass::Shell);
  EXPECT_EQ(d.fast->confidence, 0.8f);
  EXPECT_EQ(d.fast->kept, 2u);  // the system message and the last user message
  EXPECT_EQ(d.fast->total, 4u);
  EXPECT_FALSE(d.fast->nothing_kept());

  std::move(d).apply_to(r, config.llm.model);
  EXPECT_EQ(r.model, "local-model");
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].text(), "be brief");
  EXPECT_EQ(r.messages[1].text(), "ls -la");
  EXPECT_EQ(r.max_tokens, 7u);
  ASSERT_TRUE(r.stream_options.has_value());
  EXPECT_TRUE(r.stream_options->include_usage);
  EXPECT_TRUE(r.tools.has_value());
}

TEST_F(RoutingDecision, NothingKeptFallsBackToRemote) {
  config.routing.fast_local_intents = {"UNKNOWN"};
  config.routing.confidence_threshold = 0.3f;
  auto r = request("gpt-x", {});
  const RouteDecision d = decide_route(r, config);
  EXPECT_EQ(d.kind, RouteKind::Remote);
  ASSERT_TRUE(d.fast.has_value());
  EXPECT_TRUE(d.fast->nothing_kept());
  EXPECT_EQ(d.fast->intent, IntentClass::Unknown);
  EXPECT_EQ(d.fast->confidence, 0.3f);
  EXPECT_EQ(d.fast->total, 0u);

  std::move(RouteDecision(d)).apply_to(r, config.llm.model);
  EXPECT_EQ(r.model, "gpt-x");
}

TEST_F(RoutingDecision, ConversationTooLargeWithoutSystemMessageGoesRemote) {
  config.llm.max_context = 100;  // budget 75, room 150
  const auto r = request("gpt-x", {user("run it"), assistant("done"), user("run it again")});
  const RouteDecision d = decide_route(r, config);
  EXPECT_EQ(d.kind, RouteKind::Remote);
  ASSERT_TRUE(d.fast.has_value());
  EXPECT_EQ(d.fast->intent, IntentClass::Shell);
  EXPECT_EQ(d.fast->confidence, 0.8f);
  EXPECT_EQ(d.fast->kept, 0u);
  EXPECT_EQ(d.fast->total, 3u);
}

// The budget is (max_context * 3) >> 2 and the room twice that: 400 gives a room
// of 600, 399 one of 598 (1197 >> 2 = 299).
TEST_F(RoutingDecision, BudgetIsThreeQuartersOfTheContextRoundedDown) {
  const auto r = request("gpt-x", {user("ls " + std::string(397, 'x'))});  // cost 600
  config.llm.max_context = 400;
  EXPECT_EQ(decide_route(r, config).kind, RouteKind::LocalFastRouted);
  config.llm.max_context = 399;
  EXPECT_EQ(decide_route(r, config).kind, RouteKind::Remote);
}

struct ThresholdCase {
  const char* name;
  std::vector<std::string> intents;
  float threshold;
  RouteKind expected;
};

void PrintTo(const ThresholdCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class FastLocalTest : public RoutingDecision, public ::testing::WithParamInterface<ThresholdCase> {};

// "ls -la" classifies as SHELL with 0.8.
TEST_P(FastLocalTest, ListAndThresholdDecide) {
  config.routing.fast_local_intents = GetParam().intents;
  config.routing.confidence_threshold = GetParam().threshold;
  const RouteDecision d = decide_route(request("gpt-x", {user("ls -la")}), config);
  EXPECT_EQ(d.kind, GetParam().expected);
  EXPECT_EQ(d.fast.has_value(), GetParam().expected == RouteKind::LocalFastRouted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastLocalTest,
    ::testing::Values(ThresholdCase{"equal_threshold_passes", {"shell"}, 0.8f, RouteKind::LocalFastRouted},
                      ThresholdCase{"higher_threshold_fails", {"shell"}, 0.85f, RouteKind::Remote},
                      ThresholdCase{"lower_threshold_passes", {"shell"}, 0.0f, RouteKind::LocalFastRouted},
                      ThresholdCase{"nan_threshold_fails", {"shell"}, kNaN, RouteKind::Remote},
                      ThresholdCase{"empty_list_goes_remote", {}, 0.0f, RouteKind::Remote},
                      ThresholdCase{"other_intent_listed", {"DEBUG", "META"}, 0.0f, RouteKind::Remote},
                      ThresholdCase{
                          "later_entry_matches", {"DEBUG", "sHeLl"}, 0.8f, RouteKind::LocalFastRouted},
                      ThresholdCase{"blank_not_trimmed", {" SHELL"}, 0.0f, RouteKind::Remote}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST(IntentListed, AsciiCaseOnlySameLength) {
  const std::vector<std::string> listed{"simple_code", "Vision"};
  EXPECT_TRUE(intent_listed(listed, IntentClass::SimpleCode));
  EXPECT_TRUE(intent_listed(listed, IntentClass::Vision));
  EXPECT_FALSE(intent_listed(listed, IntentClass::Shell));
  EXPECT_FALSE(intent_listed(std::vector<std::string>{"SHELL "}, IntentClass::Shell));
  EXPECT_FALSE(intent_listed(std::vector<std::string>{"SHEL"}, IntentClass::Shell));
  EXPECT_FALSE(intent_listed(std::vector<std::string>{}, IntentClass::Unknown));
  // Only ASCII letters fold: the dotless ı (U+0131) is not an i.
  EXPECT_FALSE(intent_listed(std::vector<std::string>{"v\xC4\xB1sion"}, IntentClass::Vision));
}

TEST(ConfidenceReaches, ThirtyTwoBitComparisonNaNFails) {
  EXPECT_TRUE(confidence_reaches(0.8f, 0.8f));
  EXPECT_FALSE(confidence_reaches(0.8f, 0.85f));
  EXPECT_TRUE(confidence_reaches(0.75f, 0.75f));
  // A threshold of 0.7 held as a 32-bit float is reached by the confidence 0.7.
  EXPECT_TRUE(confidence_reaches(0.7f, static_cast<float>(0.7)));
  EXPECT_FALSE(confidence_reaches(kNaN, 0.0f));
  EXPECT_FALSE(confidence_reaches(0.9f, kNaN));
  EXPECT_TRUE(confidence_reaches(0.3f, -std::numeric_limits<float>::infinity()));
}

}  // namespace
}  // namespace lorvanta::routing

#include "server/routing/conversation_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::routing {
namespace {

using model::ChatMessage;

std::string bytes(std::size_t n) { return std::string(n, 'x'); }

struct BudgetCase {
  const char* name;
  std::vector<ChatMessage> messages;
  std::uint64_t budget;
  std::vector<std::size_t> kept;  // indexes into messages, in result order
};

void PrintTo(const BudgetCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class FitMessagesToBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(FitMessagesToBudget, KeepsSystemMessagesThenNewestRunFromAUser) {
  const BudgetCase& c = GetParam();
  const auto result = fit_messages_to_budget(c.messages, c.budget);
  std::vector<std::string> expected;
  for (auto i : c.kept)
    expected.push_back(c.messages[i].text() + "/" + std::string(model::role_name(c.messages[i].role)));
  std::vector<std::string> actual;
  for (const auto& m : result) actual.push_back(m.text() + "/" + std::string(model::role_name(m.role)));
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitMessagesToBudget,
    ::testing::Values(
        BudgetCase{"no_messages", {}, 100, {}},
        BudgetCase{"only_system_messages", {system("a"), system("b")}, 0, {0, 1}},
        BudgetCase{"cost_equal_to_room_fits", {user("")}, 100, {0}},
        BudgetCase{"one_byte_over_room", {user("x")}, 100, {}},
        BudgetCase{"walk_stops_at_first_misfit",
                   {system(bytes(50)), user(bytes(30)), assistant(bytes(10)), user(bytes(20))},
                   150,
                   {0, 3}},
        BudgetCase{"kept_run_without_user_dropped", {user(""), assistant("")}, 100, {}},
        BudgetCase{"leading_assistant_and_tool_cut",
                   {user(bytes(500)), assistant(""), tool(""), user("")},
                   300,
                   {3}},
        BudgetCase{"system_larger_than_twice_budget", {system(bytes(201)), user("")}, 100, {0}},
        BudgetCase{"system_equal_to_twice_budget_leaves_no_room", {system(bytes(200)), user("")}, 100, {0}},
        BudgetCase{"inner_system_moved_first_and_not_counted",
                   {user("q"), assistant("a"), system(bytes(10)), user("r")},
                   1000,
                   {2, 0, 1, 3}},
        BudgetCase{"inner_system_does_not_stop_walk",
                   {user(bytes(300)), system(bytes(5000)), user("")},
                   2600,
                   {1, 2}},
        BudgetCase{"older_fitting_message_not_taken", {user(""), user(bytes(1000)), user("")}, 300, {2}},
        BudgetCase{"whole_conversation_fits",
                   {system("s"), user("u"), assistant("a"), user("v")},
                   8192,
                   {0, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST(FitMessagesToBudget, PartListSizeIsJoinedTextLength) {
  // Parts "ab", an image, "cd": 5 bytes (one line feed), the image counts nothing.
  const std::vector<ChatMessage> messages{
      user_parts({text_part("ab"), image_part(bytes(1000)), text_part("cd")})};
  EXPECT_EQ(fit_messages_to_budget(messages, 102).size(), 0u);  // room 204 < 205
  EXPECT_EQ(fit_messages_to_budget(messages, 103).size(), 1u);  // room 206
}

TEST(FitMessagesToBudget, CopiesEveryMemberOfKeptMessages) {
  ChatMessage m = user("hi");
  m.name = "n";
  m.tool_call_id = "t";
  m.tool_calls = std::vector<model::ToolCall>{{"id1", "function", {"f", "{}"}}};
  const std::vector<ChatMessage> messages{m};
  const auto result = fit_messages_to_budget(messages, 1000);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].name, "n");
  EXPECT_EQ(result[0].tool_call_id, "t");
  ASSERT_TRUE(result[0].tool_calls.has_value());
  EXPECT_EQ(result[0].tool_calls->at(0).function.name, "f");
}

TEST(FitMessagesToBudget, HugeBudgetDoesNotWrap) {
  const std::vector<ChatMessage> messages{system("s"), user("u")};
  EXPECT_EQ(fit_messages_to_budget(messages, UINT64_MAX).size(), 2u);
}

TEST(LocalBudget, ThreeQuartersRoundedDownAfterMultiplying) {
  EXPECT_EQ(local_budget(8192), 6144u);
  EXPECT_EQ(local_budget(7), 5u);
  EXPECT_EQ(local_budget(1), 0u);
  EXPECT_LT(local_budget(UINT64_MAX), std::uint64_t{1} << 62);
}

}  // namespace
}  // namespace lorvanta::routing

/*
 * Checks the ProxyStats recorders. Each table row runs one or two recorder calls on a fresh
 * ProxyStats and flattens its sixteen global counters through counters(). It then compares them
 * with all zeros except the listed (index, value) pairs, and compares the single per_model entry
 * "m" with an expected ModelStats. Separate tests cover the empty starting state, case-sensitive
 * model keys and wrap-around of unsigned additions.
 */
#include "server/core/proxy_stats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::core {
namespace {

// All sixteen counters in their order.
std::vector<std::uint64_t> counters(const ProxyStats& s) {
  // This order fixes the indices the Counter enum below relies on, so reordering the list without
  // the enum would make rows check the wrong counters.
  return {s.local_requests,
          s.local_input_tokens_estimated,
          s.remote_requests,
          s.remote_input_tokens,
          s.remote_output_tokens,
          s.remote_stream_requests,
          s.remote_stream_input_tokens,
          s.remote_stream_output_tokens,
          s.remote_bypass_requests,
          s.remote_stream_mid_errors,
          s.llm_stream_requests,
          s.llm_stream_input_tokens,
          s.llm_stream_output_tokens,
          s.llm_requests,
          s.llm_input_tokens,
          s.llm_output_tokens};
}

// Indices into the vector from counters(). RemoteRequests is pinned to 2 because local_requests
// and local_input_tokens_estimated hold 0 and 1, which no row changes. Each later enumerator
// counts up by one, so LlmOut is 15.
enum Counter : std::size_t {
  RemoteRequests = 2,
  RemoteIn,
  RemoteOut,
  RemoteStreams,
  RemoteStreamIn,
  RemoteStreamOut,
  Bypass,
  MidErrors,
  LlmStreams,
  LlmStreamIn,
  LlmStreamOut,
  LlmRequests,
  LlmIn,
  LlmOut,
};

// The rows give ModelStats by position. A completion yields {1, in, out, 0} and a stream start
// yields {0, 0, 0, 1}, as the table below shows.
struct RecorderCase {
  const char* name;
  std::function<void(ProxyStats&)> update;
  std::vector<std::pair<std::size_t, std::uint64_t>> changed;  // every other counter stays 0
  ModelStats model;                                            // the entry of "m" afterwards
};

// Lets gtest print a failing row readably; gtest finds it by argument-dependent lookup because it
// sits in the same namespace as the row type.
void PrintTo(const RecorderCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class Recorders : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(Recorders, ChangeOnlyTheirCountersAndTheModelEntry) {
  ProxyStats stats;
  GetParam().update(stats);
  // Sixteen zeros, one per entry of counters(); only the indices listed in changed are
  // overwritten.
  std::vector<std::uint64_t> expected(16, 0);
  for (auto [index, value] : GetParam().changed) expected[index] = value;
  EXPECT_EQ(counters(stats), expected);
  ASSERT_EQ(stats.per_model.size(), 1u);
  // The ASSERTs stop the test before at() is reached, because at() would throw if the entry were
  // missing.
  ASSERT_TRUE(stats.per_model.contains("m"));
  EXPECT_EQ(stats.per_model.at("m"), GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Recorders,
    ::testing::Values(
        RecorderCase{"llm_completion",
                     [](ProxyStats& s) { s.record_llm_completion("m", 10, 5); },
                     {{LlmRequests, 1}, {LlmIn, 10}, {LlmOut, 5}},
                     {1, 10, 5, 0}},
        RecorderCase{"llm_completion_without_usage",
                     [](ProxyStats& s) { s.record_llm_completion("m", 0, 0); },
                     {{LlmRequests, 1}},
                     {1, 0, 0, 0}},
        RecorderCase{"bypass", [](ProxyStats& s) { s.record_bypass("m"); }, {{Bypass, 1}}, {1, 0, 0, 0}},
        RecorderCase{"bypass_with_usage",
                     [](ProxyStats& s) {
                       // The request is counted by record_bypass. The usage added afterwards goes
                       // into the remote input and output counters (RemoteIn 7, RemoteOut 3) and
                       // into the model entry, giving {1, 7, 3, 0}.
                       s.record_bypass("m");
                       s.add_bypass_usage("m", 7, 3);
                     },
                     {{Bypass, 1}, {RemoteIn, 7}, {RemoteOut, 3}},
                     {1, 7, 3, 0}},
        RecorderCase{"remote_completion",
                     [](ProxyStats& s) { s.record_remote_completion("m", 12, 4); },
                     {{RemoteRequests, 1}, {RemoteIn, 12}, {RemoteOut, 4}},
                     {1, 12, 4, 0}},
        RecorderCase{"remote_stream",
                     [](ProxyStats& s) { s.record_remote_stream("m"); },
                     {{RemoteStreams, 1}},
                     {0, 0, 0, 1}},
        RecorderCase{
            "llm_stream", [](ProxyStats& s) { s.record_llm_stream("m"); }, {{LlmStreams, 1}}, {0, 0, 0, 1}},
        RecorderCase{"local_stream_usage",
                     [](ProxyStats& s) { s.add_stream_usage("m", true, 10, 2); },
                     {{LlmStreamIn, 10}, {LlmStreamOut, 2}},
                     {0, 10, 2, 0}},
        RecorderCase{"remote_stream_usage_adds_up",
                     [](ProxyStats& s) {
                       // With false the usage goes to the remote stream counters, and with true
                       // (previous row) to the llm stream ones. The two calls add up to 10 + 1 =
                       // 11 input and 2 + 1 = 3 output tokens.
                       s.add_stream_usage("m", false, 10, 2);
                       s.add_stream_usage("m", false, 1, 1);
                     },
                     {{RemoteStreamIn, 11}, {RemoteStreamOut, 3}},
                     {0, 11, 3, 0}},
        RecorderCase{"mid_error_then_local_stream",
                     [](ProxyStats& s) {
                       s.record_llm_stream("m");
                       // record_stream_mid_error takes no model name, so only MidErrors changes
                       // and the entry stays as record_llm_stream left it, {0, 0, 0, 1}.
                       s.record_stream_mid_error();
                     },
                     {{LlmStreams, 1}, {MidErrors, 1}},
                     {0, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<RecorderCase>& info) { return std::string(info.param.name); });

// A default-constructed ProxyStats has no model entries and all sixteen counters at zero.
TEST(ProxyStats, StartsEmpty) {
  const ProxyStats stats;
  EXPECT_TRUE(stats.per_model.empty());
  EXPECT_EQ(counters(stats), std::vector<std::uint64_t>(16, 0));
}

// Model keys compare exactly, so "Model" and "model" become two entries. The second one sums its
// two calls: 2 requests and 2 + 3 = 5 tokens each way.
TEST(ProxyStats, ModelNamesDifferingInCaseAreSeparate) {
  ProxyStats stats;
  stats.record_llm_completion("Model", 1, 1);
  stats.record_llm_completion("model", 2, 2);
  stats.record_llm_completion("model", 3, 3);
  ASSERT_EQ(stats.per_model.size(), 2u);
  EXPECT_EQ(stats.per_model.at("Model"), (ModelStats{1, 1, 1, 0}));
  EXPECT_EQ(stats.per_model.at("model"), (ModelStats{2, 5, 5, 0}));
}

// Unsigned 64-bit additions wrap modulo 2^64: kMax + 2 gives 1 in both the global and the
// per-model input count. The request count still reaches 2.
TEST(ProxyStats, AdditionsWrapOnOverflow) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  ProxyStats stats;
  stats.record_remote_completion("m", kMax, 1);
  stats.record_remote_completion("m", 2, 0);
  EXPECT_EQ(stats.remote_input_tokens, 1u);
  EXPECT_EQ(stats.per_model.at("m").input_tokens, 1u);
  EXPECT_EQ(stats.remote_requests, 2u);
}

}  // namespace
}  // namespace lorvanta::core

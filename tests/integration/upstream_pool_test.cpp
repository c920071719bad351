// Many calls to one upstream at once through the running service, on the remote
// and the local road: each starts when it is made, whatever the service's pool
// holds; and answers an upstream writes beyond the ones asked for never reach a
// client nor the statistics.

#include <gtest/gtest.h>

#include <thread>

#include "integration/chat_service.hpp"

namespace lorvanta::integration {
namespace {

using testing::MockUpstream;
using Change = std::map<std::string, long long>;

enum class Road { remote, local };

std::string_view road_name(Road road) { return road == Road::remote ? "Remote" : "Local"; }

std::string chunked(const std::string& bytes) {
  std::ostringstream size;
  size << std::hex << bytes.size();
  return size.str() + "\r\n" + bytes + "\r\n";
}

const std::string kEventHead =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n";
const std::string kLastChunk = "0\r\n\r\n";
const std::string kFirstEvent = "data: {\"n\":1}\n\n";
const std::string kLastEvent = "data: {\"n\":2}\n\n";
const std::string kJson = "Content-Type: application/json";

// An event stream whose second event waits until `until` holds.
MockUpstream::Script held_stream(MockUpstream::Until until, bool then_close = false) {
  MockUpstream::Script script{MockUpstream::Write{kEventHead + chunked(kFirstEvent)}, until,
                              MockUpstream::Write{chunked(kLastEvent) + kLastChunk}};
  if (then_close) script.push_back(MockUpstream::Close{});
  return script;
}

// A service whose upstreams may take their time, and the mock of one road.
class PoolTestBase {
 protected:
  explicit PoolTestBase(Road road) : road_(road) {}

  MockUpstream& upstream() { return road_ == Road::remote ? chat_.remote : chat_.local; }
  std::string model() const { return road_ == Road::remote ? "gpt-x" : "local-model"; }
  std::string chat(const std::string& text, bool stream) const {
    return R"({"model":")" + model() + R"(","messages":[{"role":"user","content":")" + text + "\"}]" +
           (stream ? R"(,"stream":true)" : "") + "}";
  }

  // The answers to calls made at once, one thread each.
  std::vector<HttpAnswer> all_at_once(Protocol protocol, const std::vector<std::string>& bodies) {
    std::vector<HttpAnswer> answers(bodies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      threads.emplace_back([&, i] {
        answers[i] = http_call(protocol, chat_.port(), {"POST", "/v1/chat/completions", {kJson}, bodies[i]});
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  }

  Road road_;
  ChatService chat_{30};
};

class ConcurrentCallsTest : public PoolTestBase, public ::testing::TestWithParam<std::tuple<Protocol, Road>> {
 protected:
  ConcurrentCallsTest() : PoolTestBase(std::get<1>(GetParam())) {}
  void SetUp() override { ASSERT_TRUE(chat_.ready()) << chat_.service->process->err(); }
  Protocol protocol() const { return std::get<0>(GetParam()); }
};

// Three bursts: on a fresh pool, after the upstream closed every connection, and
// over the connections the pool kept.
TEST_P(ConcurrentCallsTest, SimultaneousStreamsAllStartAtOnce) {
  constexpr std::size_t kStreams = 6;
  for (std::size_t burst = 1; burst <= 3; ++burst) {
    for (std::size_t i = 0; i < kStreams; ++i)
      upstream().push(held_stream({.in_flight = kStreams}, burst == 1));
    const auto answers = all_at_once(protocol(), std::vector<std::string>(kStreams, chat("hi", true)));
    for (const HttpAnswer& answer : answers) {
      EXPECT_EQ(answer.error, "") << "burst " << burst;
      EXPECT_EQ(answer.status, 200) << "burst " << burst;
      EXPECT_EQ(answer.body, kFirstEvent + kLastEvent) << "burst " << burst;
    }
    EXPECT_EQ(upstream().holds_met(), burst * kStreams) << "burst " << burst;
    EXPECT_EQ(upstream().holds_missed(), 0u) << "burst " << burst;
  }
  // The first burst's connections were closed, the second burst's kept. Each worker
  // keeps its own, and the service spreads incoming connections over its workers,
  // so a worker may get more of the third burst than it kept and open one of its own:
  // what is asserted is that the third burst went over kept connections.
  EXPECT_GE(upstream().connections(), 2 * kStreams);
  EXPECT_LT(upstream().connections(), 3 * kStreams);
}

// Where the slow stream waits for the quick call's answer.
struct SlowCase {
  std::string name;
  MockUpstream::Script script;
};

void PrintTo(const SlowCase& row, std::ostream* out) { *out << row.name; }

const SlowCase kSlowCases[] = {
    {"BeforeItsHead",
     {MockUpstream::Until{.answered = 1},
      MockUpstream::Write{kEventHead + chunked(kFirstEvent) + chunked(kLastEvent) + kLastChunk}}},
    {"InItsBody", held_stream({.answered = 1})},
};

class BesideTest : public PoolTestBase,
                   public ::testing::TestWithParam<std::tuple<Protocol, Road, SlowCase>> {
 protected:
  BesideTest() : PoolTestBase(std::get<1>(GetParam())) {}
  void SetUp() override { ASSERT_TRUE(chat_.ready()) << chat_.service->process->err(); }
};

TEST_P(BesideTest, AQuickCallBesideASlowStreamIsAnsweredAtOnce) {
  const auto& [protocol, road, slow_case] = GetParam();
  upstream().push(slow_case.script);
  HttpAnswer slow;
  std::thread stream([&] {
    slow = http_call(protocol, chat_.port(), {"POST", "/v1/chat/completions", {kJson}, chat("hi", true)});
  });
  const bool sent = upstream().wait_until([](const MockUpstream& u) { return u.received().size() == 1; });
  const std::string quick_body = R"({"usage":{"prompt_tokens":1,"completion_tokens":1}})";
  upstream().push(MockUpstream::reply(200, quick_body));
  const HttpAnswer quick =
      sent ? http_call(protocol, chat_.port(), {"POST", "/v1/chat/completions", {kJson}, chat("hi", false)})
           : HttpAnswer{};
  stream.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(quick.status, 200);
  EXPECT_EQ(quick.body, quick_body);
  EXPECT_EQ(slow.error, "");
  EXPECT_EQ(slow.body, kFirstEvent + kLastEvent);
  EXPECT_EQ(upstream().holds_met(), 1u);
  EXPECT_EQ(upstream().holds_missed(), 0u);
}

// A second, unasked-for answer follows every answer on its connection, written
// once the round's clients have all been answered (so the connection is idle by
// then), and carrying token counts of its own.
class SpareAnswerTest : public PoolTestBase,
                        public ::testing::TestWithParam<std::tuple<Protocol, Road, bool>> {
 protected:
  SpareAnswerTest() : PoolTestBase(std::get<1>(GetParam())) {}
  void SetUp() override { ASSERT_TRUE(chat_.ready()) << chat_.service->process->err(); }
};

constexpr std::size_t kRounds = 8;
constexpr std::size_t kCalls = 6;

// The text a call sends, and the usage its real answer reports.
std::string tag(std::size_t round, std::size_t call) {
  return "round " + std::to_string(round) + " call " + std::to_string(call);
}
std::string usage(std::size_t round, std::size_t call) {
  return R"({"prompt_tokens":)" + std::to_string(call + 1) + R"(,"completion_tokens":)" +
         std::to_string(round) + "}";
}
std::string json_answer(const std::string& tag, const std::string& usage) {
  return R"({"id":")" + tag + R"(","usage":)" + usage + "}";
}
std::string stream_answer(const std::string& tag, const std::string& usage) {
  return "data: " + json_answer(tag, usage) + "\n\ndata: [DONE]\n\n";
}

MockUpstream::Script spare_script(const MockUpstream::Received& request, bool stream) {
  std::size_t round = 0;
  std::size_t call = 0;
  const std::size_t at = request.body.find("round ");
  if (at != std::string::npos) std::sscanf(request.body.c_str() + at, "round %zu call %zu", &round, &call);
  const std::string forged = R"({"prompt_tokens":1000,"completion_tokens":1000})";
  auto answer = [&](const std::string& tag, const std::string& usage) {
    return stream ? kEventHead + chunked(stream_answer(tag, usage)) + kLastChunk
                  : MockUpstream::answer(200, json_answer(tag, usage));
  };
  return {MockUpstream::Until{.in_flight = kCalls},
          MockUpstream::Write{answer(tag(round, call), usage(round, call))},
          MockUpstream::Until{.released = round}, MockUpstream::Write{answer("forged", forged)}};
}

TEST_P(SpareAnswerTest, NoClientGetsAnAnswerNotItsOwnAndTheStatisticsCountOnlyRealAnswers) {
  const auto& [protocol, road, stream] = GetParam();
  upstream().answer_with([stream](const MockUpstream::Received& r) { return spare_script(r, stream); });
  const nlohmann::json before = chat_.stats();
  long long input = 0;
  long long output = 0;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    std::vector<std::string> bodies;
    for (std::size_t call = 0; call < kCalls; ++call) bodies.push_back(chat(tag(round, call), stream));
    const auto answers = all_at_once(protocol, bodies);
    for (std::size_t call = 0; call < kCalls; ++call) {
      EXPECT_EQ(answers[call].status, 200);
      EXPECT_EQ(answers[call].body, stream ? stream_answer(tag(round, call), usage(round, call))
                                           : json_answer(tag(round, call), usage(round, call)));
      input += static_cast<long long>(call + 1);
      output += static_cast<long long>(round);
    }
    upstream().release();
    ASSERT_TRUE(upstream().wait_until([&](const MockUpstream& u) { return u.answered() == round * kCalls; }));
  }
  EXPECT_TRUE(
      upstream().wait_until([](const MockUpstream& u) { return u.closed_by_client() == u.connections(); }));
  EXPECT_EQ(upstream().connections(), kRounds * kCalls);
  EXPECT_EQ(upstream().holds_missed(), 0u);

  const long long n = kRounds * kCalls;
  const std::string m = "per_model/" + model();
  const std::string side = road == Road::remote ? "remote/" : "llm/";
  const std::string kind = stream ? "stream_" : "";
  EXPECT_EQ(stats_change(before, chat_.stats()), (Change{{"requests_processed", n},
                                                         {side + kind + "requests", n},
                                                         {side + kind + "input_tokens", input},
                                                         {side + kind + "output_tokens", output},
                                                         {m + "/" + kind + "requests", n},
                                                         {m + "/input_tokens", input},
                                                         {m + "/output_tokens", output}}));
}

std::string row_name(Protocol protocol, Road road) {
  return std::string(testing::protocol_name(protocol)) + "_" + std::string(road_name(road));
}

INSTANTIATE_TEST_SUITE_P(Roads, ConcurrentCallsTest,
                         ::testing::Combine(::testing::ValuesIn(kBothProtocols),
                                            ::testing::Values(Road::remote, Road::local)),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param), std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Roads, BesideTest,
                         ::testing::Combine(::testing::ValuesIn(kBothProtocols),
                                            ::testing::Values(Road::remote, Road::local),
                                            ::testing::ValuesIn(kSlowCases)),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param), std::get<1>(info.param)) + "_" +
                                  std::get<2>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Roads, SpareAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kBothProtocols),
                                            ::testing::Values(Road::remote, Road::local), ::testing::Bool()),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param), std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "_Stream" : "_Json");
                         });

}  // namespace
}  // namespace lorvanta::integration

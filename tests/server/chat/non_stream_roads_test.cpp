// The remote, bypass and local roads of non-streamed requests against the
// scripted client: the request sent, the answer, the statistics and the log.

#include <gtest/gtest.h>

#include "server/chat/bypass_road.hpp"
#include "server/chat/local_road.hpp"
#include "server/chat/remote_road.hpp"
#include "server/chat/road_fixture.hpp"
#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

using testing::client_error;
using testing::Counts;
using testing::header_pairs;
using testing::HeaderPairs;
using testing::ScriptedAnswer;
using testing::ScriptedClient;

// The three non-streamed roads a row can take; run maps them to call_remote_upstream,
// proxy_to_upstream and call_local_llm.
enum class Road { Remote, Bypass, Local };

// A JSON answer with 10 prompt and 5 completion tokens, for rows that expect those counts
// recorded.
const char* kUsageBody = R"({"id":"c1","usage":{"prompt_tokens":10,"completion_tokens":5}})";
// Prefix of every expected failure log line.
const char* kRefused = "ERROR lorvanta::server: ";

// One road row: the road, the scripted reply, which is either an answer or a client error, then
// the expected result, log lines and statistics.
struct RoadCase {
  std::string name;
  Road road;
  ScriptedClient::Reply reply;
  // The answer: status and body, or the error's message.
  unsigned status;
  std::string body;
  HeaderPairs headers;
  std::vector<std::string> log;
  Counts counts;  // for the request's model
};

void PrintTo(const RoadCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// Expected statistics for one remote request; one_request fills the three named request, input and
// output counters from the values given.
Counts remote(std::uint64_t in, std::uint64_t out) {
  return testing::one_request(&Counts::remote_requests, &Counts::remote_input, &Counts::remote_output,
                              {1, in, out, 0});
}
// A bypassed request counts under bypass but adds its tokens to the same remote input and output
// counters.
Counts bypassed(std::uint64_t in, std::uint64_t out) {
  return testing::one_request(&Counts::bypass, &Counts::remote_input, &Counts::remote_output,
                              {1, in, out, 0});
}
// The local road's request and tokens go to the llm counters.
Counts local(std::uint64_t in, std::uint64_t out) {
  return testing::one_request(&Counts::llm_requests, &Counts::llm_input, &Counts::llm_output,
                              {1, in, out, 0});
}

// Headers default to none, so an answer carries only what its row names.
ScriptedAnswer answer(unsigned status, std::deque<client::BodyStep> body, HeaderPairs headers = {}) {
  return ScriptedAnswer{status, std::move(headers), std::move(body)};
}

// The only header the roads return on every row that has an answer; upstream headers such as
// server, or a content-type with parameters, do not pass through.
const HeaderPairs kJsonHeader{{"content-type", "application/json"}};
const std::string kRefusedText = "error sending request for url (http://127.0.0.1:9/v1/chat/completions)";
// The two flags appear as connect= and timeout= in the failure log line; the causes show only in
// the log, through kCause.
const auto kRefusedError =
    client_error(kRefusedText, {"tcp connect error", "Connection refused (os error 111)"}, true, false);
const auto kConnectTimeout = client_error("operation timed out", {}, true, true);
// A timeout after connecting, which logs connect=false.
const auto kHeadTimeout = client_error("operation timed out", {}, false, true);
// Used as a body step, so the read fails after any chunks placed before it; every such row fails
// as a failed response read.
const auto kBrokenBody =
    client_error("error decoding response body", {"connection closed"}, false, false, true);

// The message followed by each cause, joined by arrows; the log line carries this whole chain
// while the error message keeps only the first part.
const std::string kCause =
    kRefusedText + " \u2192 tcp connect error \u2192 Connection refused (os error 111)";

class NonStreamRoadTest : public testing::RoadFixture, public ::testing::WithParamInterface<RoadCase> {
 protected:
  // Runs one road to its result; auth reaches only the remote and bypass roads, and the local road
  // never receives it.
  RoadResult run(Road road, model::ChatCompletionRequest request, std::optional<std::string> auth) {
    switch (road) {
      case Road::Remote:
        return testing::run_to_completion(call_remote_upstream(*state, std::move(request), std::move(auth)));
      case Road::Bypass:
        return testing::run_to_completion(proxy_to_upstream(*state, std::move(request), std::move(auth)));
      case Road::Local:
        // Local leaves the switch for the call below, which also gives the function a return on
        // every path.
        break;
    }
    return testing::run_to_completion(call_local_llm(*state, std::move(request)));
  }
};

TEST_P(NonStreamRoadTest, AnswersCountsAndLogs) {
  const RoadCase& c = GetParam();
  start();
  // One scripted reply per row; the last assertion checks it was the only request sent.
  client->push(c.reply);
  model::ChatCompletionRequest request;
  // Local rows use local-model, so their statistics are also read under that model.
  request.model = c.road == Road::Local ? "local-model" : "gpt-x";
  request.messages.push_back(testing::user("hi"));
  // Every row passes a client key; SentRequestTest checks what becomes of it.
  const RoadResult result = run(c.road, request, "Bearer client");

  if (c.status == 0) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.body);
    EXPECT_EQ(result.error().status(), 502u);
  } else {
    // The streamed message is evaluated only on failure, when result holds an error.
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(testing::body_text(*result), c.body);
    EXPECT_EQ(header_pairs(result->headers), c.headers);
  }
  EXPECT_EQ(log_lines(), c.log);
  // Statistics are read per model, so a road that records nothing leaves the default Counts.
  EXPECT_EQ(counts(request.model), c.counts);
  ASSERT_EQ(client->sent().size(), 1u);
}

// status is the code with its reason phrase, such as 200 OK, or 599 <unknown status code> for a
// code that has none.
std::string remote_done(const std::string& status) {
  return "INFO lorvanta::server: Non-stream complete (model=gpt-x elapsed=*s status=" + status + ")";
}
const std::string kLocalDone = "INFO lorvanta::server: Local LLM complete (model=local-model elapsed=*s)";

// In these rows the remote road copies only the first x-request-id, matched in any case, into
// x-lorvanta-request-id with its bytes unchanged; bypass and local copy none. Remote and local
// count a JSON answer of any status, zero tokens included, but not a non-JSON one, while bypass
// counts even HTML. Remote and local log a done line and connect failures; bypass logs nothing,
// and a broken body read logs nothing on any road.
INSTANTIATE_TEST_SUITE_P(
    Rows, NonStreamRoadTest,
    ::testing::Values(
        // The routed remote road.
        RoadCase{"RemoteJson",
                 Road::Remote,
                 answer(200, {testing::chunk(kUsageBody)},
                        {{"content-type", "application/json; x"}, {"server", "u"}}),
                 200,
                 kUsageBody,
                 kJsonHeader,
                 {remote_done("200 OK")},
                 remote(10, 5)},
        RoadCase{"RemoteJsonInPieces",
                 Road::Remote,
                 answer(200, {testing::chunk(R"({"usage":{"prompt)"), testing::chunk(R"(_tokens":3}})")}),
                 200,
                 R"({"usage":{"prompt_tokens":3}})",
                 kJsonHeader,
                 {remote_done("200 OK")},
                 remote(3, 0)},
        RoadCase{"RemoteRequestIdCopiedFirstOnly",
                 Road::Remote,
                 answer(200, {testing::chunk("{}")},
                        {{"X-Request-Id", "req-\x01\xff"}, {"x-request-id", "second"}}),
                 200,
                 "{}",
                 HeaderPairs{kJsonHeader[0], {"x-lorvanta-request-id", "req-\x01\xff"}},
                 {remote_done("200 OK")},
                 remote(0, 0)},
        RoadCase{"Remote429JsonCounted",
                 Road::Remote,
                 answer(429, {testing::chunk(R"({"error":{"message":"slow down"}})")}),
                 429,
                 R"({"error":{"message":"slow down"}})",
                 kJsonHeader,
                 {remote_done("429 Too Many Requests")},
                 remote(0, 0)},
        RoadCase{"RemoteHtmlNotCounted",
                 Road::Remote,
                 answer(200, {testing::chunk("<html>hi</html>")}),
                 200,
                 "<html>hi</html>",
                 kJsonHeader,
                 {remote_done("200 OK")},
                 Counts{}},
        RoadCase{"RemoteUnknownStatus",
                 Road::Remote,
                 answer(599, {}),
                 599,
                 "",
                 kJsonHeader,
                 {remote_done("599 <unknown status code>")},
                 Counts{}},
        RoadCase{"RemoteFractionCountsZero",
                 Road::Remote,
                 answer(200, {testing::chunk(R"({"usage":{"prompt_tokens":12.0,"completion_tokens":2}})")}),
                 200,
                 R"({"usage":{"prompt_tokens":12.0,"completion_tokens":2}})",
                 kJsonHeader,
                 {remote_done("200 OK")},
                 remote(0, 2)},
        RoadCase{"RemoteRefused",
                 Road::Remote,
                 kRefusedError,
                 0,
                 "Upstream error: Failed to call upstream: " + kRefusedText,
                 {},
                 {std::string(kRefused) +
                  "Non-stream connect failed (model=gpt-x elapsed=*s body_bytes=~2 "
                  "connect=true timeout=false): " +
                  kCause},
                 Counts{}},
        RoadCase{"RemoteConnectTimeout",
                 Road::Remote,
                 kConnectTimeout,
                 0,
                 "Upstream error: Failed to call upstream: operation timed out",
                 {},
                 {std::string(kRefused) + "Non-stream connect failed (model=gpt-x elapsed=*s body_bytes=~2 "
                                          "connect=true timeout=true): operation timed out"},
                 Counts{}},
        RoadCase{"RemoteHeadTimeout",
                 Road::Remote,
                 kHeadTimeout,
                 0,
                 "Upstream error: Failed to call upstream: operation timed out",
                 {},
                 {std::string(kRefused) + "Non-stream connect failed (model=gpt-x elapsed=*s body_bytes=~2 "
                                          "connect=false timeout=true): operation timed out"},
                 Counts{}},
        RoadCase{"RemoteBodyBroke",
                 Road::Remote,
                 answer(200, {testing::chunk("{\"us"), kBrokenBody}),
                 0,
                 "Upstream error: Failed to read upstream response: error decoding response body",
                 {},
                 {},
                 Counts{}},
        // The bypass road.
        RoadCase{"BypassJson",
                 Road::Bypass,
                 answer(200, {testing::chunk(kUsageBody)}, {{"x-request-id", "r"}}),
                 200,
                 kUsageBody,
                 kJsonHeader,
                 {},
                 bypassed(10, 5)},
        RoadCase{"BypassHtmlCountedWithoutTokens",
                 Road::Bypass,
                 answer(502, {testing::chunk("<html>")}),
                 502,
                 "<html>",
                 kJsonHeader,
                 {},
                 bypassed(0, 0)},
        RoadCase{"BypassRefused",
                 Road::Bypass,
                 kRefusedError,
                 0,
                 "Upstream error: Failed to call upstream: " + kRefusedText,
                 {},
                 {},
                 Counts{}},
        RoadCase{"BypassBodyBroke",
                 Road::Bypass,
                 answer(200, {kBrokenBody}),
                 0,
                 "Upstream error: Failed to read upstream response: error decoding response body",
                 {},
                 {},
                 Counts{}},
        // The local road.
        RoadCase{"LocalJson",
                 Road::Local,
                 answer(200, {testing::chunk(R"({"usage":{"prompt_tokens":100,"completion_tokens":20}})")},
                        {{"x-request-id", "r"}}),
                 200,
                 R"({"usage":{"prompt_tokens":100,"completion_tokens":20}})",
                 kJsonHeader,
                 {kLocalDone},
                 local(100, 20)},
        RoadCase{"Local400ContextPassedOn",
                 Road::Local,
                 answer(400, {testing::chunk(R"({"error":"context length exceeded"})")}),
                 400,
                 R"({"error":"context length exceeded"})",
                 kJsonHeader,
                 {kLocalDone},
                 local(0, 0)},
        RoadCase{"LocalNotJson",
                 Road::Local,
                 answer(500, {testing::chunk("oops")}),
                 500,
                 "oops",
                 kJsonHeader,
                 {kLocalDone},
                 Counts{}},
        RoadCase{"LocalRefused",
                 Road::Local,
                 kRefusedError,
                 0,
                 "Upstream error: Failed to call local LLM: " + kRefusedText,
                 {},
                 {std::string(kRefused) +
                  "Local LLM failed (model=local-model elapsed=*s connect=true "
                  "timeout=false): " +
                  kCause},
                 Counts{}},
        RoadCase{"LocalBodyBroke",
                 Road::Local,
                 answer(200, {kBrokenBody}),
                 0,
                 "Upstream error: Failed to read local LLM response: error decoding response body",
                 {},
                 {},
                 Counts{}}),
    [](const auto& info) { return info.param.name; });

// An answer body one byte beyond what is read whole, with more behind it.
std::deque<client::BodyStep> beyond_the_answer_limit() {
  // kAnswerBodyLimit bytes then one more, so the read must fail; the third chunk is there only to
  // be left unread.
  return {testing::chunk(std::string(client::kAnswerBodyLimit, 'x')), testing::chunk("y"),
          testing::chunk("never read")};
}

// Reuses run and the fixture under its own suite name.
class AnswerLimitTest : public NonStreamRoadTest {};

// Each road in turn on one fixture: an answer one byte over kAnswerBodyLimit fails as 502 naming
// the URL read from, the scripted answer is released, no statistics are recorded and nothing is
// logged.
TEST_F(AnswerLimitTest, AnAnswerBeyondTheLimitIsAFailedBodyRead) {
  start();
  const std::pair<Road, std::string> roads[] = {
      {Road::Remote, "Failed to read upstream response: "},
      {Road::Bypass, "Failed to read upstream response: "},
      {Road::Local, "Failed to read local LLM response: "},
  };
  // i indexes both the roads and the scripted answers, since exactly one answer is pushed per
  // pass.
  for (std::size_t i = 0; i < std::size(roads); ++i) {
    const auto& [road, text] = roads[i];
    client->push(answer(200, beyond_the_answer_limit()));
    model::ChatCompletionRequest request;
    request.model = road == Road::Local ? "local-model" : "gpt-x";
    request.messages.push_back(testing::user("hi"));
    // No client key is passed here.
    const RoadResult result = run(road, request, std::nullopt);
    ASSERT_FALSE(result.has_value()) << i;
    EXPECT_EQ(result.error().status(), 502u);
    // The URL is taken from the request just sent, so one expected text fits both the remote and
    // local endpoints.
    EXPECT_EQ(result.error().message(), "Upstream error: " + text +
                                            "error reading a response body from url (" +
                                            client->sent().back().url + ")");
    // released(i) is checked for the answer pushed in this pass.
    EXPECT_TRUE(client->released(i)) << i;
    EXPECT_EQ(counts(request.model), Counts{}) << i;
  }
  // Not even remote or local logs a done or failure line for an oversized answer.
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

// Inspects the outgoing requests rather than the answers.
class SentRequestTest : public NonStreamRoadTest {};

TEST_F(SentRequestTest, RemoteAndBypassSendTheRequestAsReceived) {
  // An upstream entry listing gpt-x with its own base URL, key and user agent, so both roads send
  // gpt-x there.
  config.upstreams.push_back({"u", "http://127.0.0.3:7/v1/", "sk-9", "tool/2", {"gpt-x"}});
  start();
  model::ChatCompletionRequest request;
  request.model = "gpt-x";
  request.messages = {testing::system("s"), testing::user("hello there")};
  request.temperature = 0.5f;
  request.max_tokens = 7;
  // The same request goes down both roads, with one scripted answer for each.
  for (Road road : {Road::Remote, Road::Bypass}) {
    client->push(answer(200, {testing::chunk("{}")}));
    ASSERT_TRUE(run(road, request, "Bearer mine").has_value());
  }
  ASSERT_EQ(client->sent().size(), 2u);
  for (const auto& sent : client->sent()) {
    EXPECT_EQ(sent.method, "POST");
    // The path is appended to the configured base as written, so the base's trailing slash shows
    // as two slashes.
    EXPECT_EQ(sent.url, "http://127.0.0.3:7/v1//chat/completions");
    // The upstream's key replaces the client's Bearer mine, and its user agent follows it.
    EXPECT_EQ(header_pairs(sent.headers),
              (HeaderPairs{kJsonHeader[0], {"authorization", "Bearer sk-9"}, {"user-agent", "tool/2"}}));
    // The body is the request's own JSON form on both roads.
    EXPECT_EQ(sent.body, request.to_json());
  }
}

// For model other, which the upstream list of this test does not name, the request goes to the
// same URL as kRemote in the entry tests and the client's authorization value is passed on as
// given.
TEST_F(SentRequestTest, ServerUrlWithoutKeyPassesTheClientValue) {
  start();
  model::ChatCompletionRequest request;
  request.model = "other";
  request.messages = {testing::user("x")};
  client->push(answer(200, {testing::chunk("{}")}));
  ASSERT_TRUE(run(Road::Remote, request, "Basic abc").has_value());
  client->push(answer(200, {testing::chunk("{}")}));
  // Without a client value no authorization header is sent at all.
  ASSERT_TRUE(run(Road::Remote, request, std::nullopt).has_value());
  EXPECT_EQ(client->sent()[0].url, "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(header_pairs(client->sent()[0].headers),
            (HeaderPairs{kJsonHeader[0], {"authorization", "Basic abc"}}));
  EXPECT_EQ(header_pairs(client->sent()[1].headers), kJsonHeader);
}

// The local road posts to the configured endpoint exactly, with no chat path added, and sends only
// the content-type header.
TEST_F(SentRequestTest, LocalPostsToTheEndpointAsConfigured) {
  config.llm.endpoint = "http://127.0.0.1:8081/completion";
  start();
  model::ChatCompletionRequest request;
  request.model = "local-model";
  request.messages = {testing::user("x")};
  client->push(answer(200, {testing::chunk("{}")}));
  // Bearer never is given to run, which does not hand it to the local road.
  ASSERT_TRUE(run(Road::Local, request, "Bearer never").has_value());
  EXPECT_EQ(client->sent()[0].url, "http://127.0.0.1:8081/completion");
  EXPECT_EQ(header_pairs(client->sent()[0].headers), kJsonHeader);
  EXPECT_EQ(client->sent()[0].body, request.to_json());
}

}  // namespace
}  // namespace lorvanta::server::chat

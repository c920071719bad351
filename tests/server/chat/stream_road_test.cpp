// The stream road against the scripted client: the routing lines, the stream
// count, the request sent, the fallback and the answer with its relay.

#include "server/chat/stream_road.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "server/chat/road_fixture.hpp"
#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

using testing::chunk;
using testing::client_error;
using testing::Counts;
using testing::header_pairs;
using testing::HeaderPairs;
using testing::ScriptedAnswer;
using testing::ScriptedClient;

struct Sent {
  std::string url;
  HeaderPairs headers;
  std::string body;
};

struct StreamCase {
  std::string name;
  std::function<void(config::Config&)> configure;
  std::string model;
  std::string text;  // the one user message
  std::optional<bool> include_usage;
  std::optional<std::string> client_auth;
  std::vector<ScriptedClient::Reply> replies;
  std::vector<Sent> sent;
  // The answer: 0 for an error (then `body` is its message); for an event stream
  // `body` is the relayed bytes.
  unsigned status;
  bool event_stream;
  std::string body;
  std::vector<std::string> log;
  std::string counted_model;
  Counts counts;
};

void PrintTo(const StreamCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

const std::pair<std::string, std::string> kJson{"content-type", "application/json"};
const HeaderPairs kEventHeaders{
    {"content-type", "text/event-stream"}, {"cache-control", "no-cache"}, {"x-accel-buffering", "no"}};
const std::string kLocalUrl = "http://127.0.0.1:8081/v1/chat/completions";
const std::string kRemoteUrl = "http://127.0.0.2/v1/chat/completions";
const std::string kUsageEvent =
    "data: {\"usage\":{\"prompt_tokens\":6,\"completion_tokens\":2}}\n\ndata: [DONE]\n\n";

std::string body_of(const std::string& model, const std::string& text, bool include_usage = true) {
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":")" + text +
         R"("}],"stream":true,"stream_options":{"include_usage":)" + (include_usage ? "true" : "false") +
         "}}";
}

ScriptedAnswer events(unsigned status, std::string bytes) {
  return ScriptedAnswer{status, {}, {chunk(bytes)}};
}

std::string info_line(const std::string& text) { return "INFO lorvanta::server: " + text; }
std::string error_line(const std::string& text) { return "ERROR lorvanta::server: " + text; }
std::string complete(const std::string& model, std::size_t bytes) {
  return info_line("Stream complete (model=" + model + " elapsed=*s bytes=" + std::to_string(bytes) + ")");
}

Counts remote_stream(std::uint64_t in, std::uint64_t out) {
  return testing::one_request(&Counts::remote_stream_requests, &Counts::remote_stream_input,
                              &Counts::remote_stream_output, {0, in, out, 1});
}
Counts local_stream(std::uint64_t in, std::uint64_t out) {
  return testing::one_request(&Counts::llm_stream_requests, &Counts::llm_stream_input,
                              &Counts::llm_stream_output, {0, in, out, 1});
}
// The local start stays counted; the fallback's usage goes to the remote stream tokens.
Counts after_fallback(std::uint64_t in, std::uint64_t out) {
  return testing::one_request(&Counts::llm_stream_requests, &Counts::remote_stream_input,
                              &Counts::remote_stream_output, {0, in, out, 0});
}

void no_change(config::Config&) {}
void with_key(config::Config& c) {
  c.upstreams.push_back({"u", "http://127.0.0.2/v1", "sk-1", "agent/1", {"gpt-x"}});
}
void tiny_budget(config::Config& c) { c.llm.max_context = 8; }

const auto kRefused =
    client_error("error sending request", {"Connection refused (os error 111)"}, true, false);
const std::string kRefusedCause = "error sending request \u2192 Connection refused (os error 111)";
const std::string kOverflow = R"({"error":"prompt exceeds context size"})";

class StreamRoadTest : public testing::RoadFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamRoadTest, DecidesSendsAndAnswers) {
  const StreamCase& c = GetParam();
  config.server.upstream_url = "http://127.0.0.2/v1";
  c.configure(config);
  start();
  for (const auto& reply : c.replies) client->push(reply);
  model::ChatCompletionRequest request;
  request.model = c.model;
  request.messages.push_back(testing::user(c.text));
  request.stream = true;
  if (c.include_usage) request.stream_options = model::StreamOptions{*c.include_usage};

  RoadResult result = testing::run_to_completion(stream_chat_completion(*state, request, c.client_auth));
  if (c.status == 0) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.body);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->status, c.status);
    if (c.event_stream) {
      EXPECT_EQ(header_pairs(result->headers), kEventHeaders);
      const testing::Drained drained = testing::drain(*result);
      std::string all;
      for (const auto& piece : drained.chunks) all += piece;
      EXPECT_EQ(all, c.body);
      EXPECT_TRUE(drained.ended);
    } else {
      EXPECT_EQ(header_pairs(result->headers), HeaderPairs{kJson});
      EXPECT_EQ(testing::body_text(*result), c.body);
    }
  }
  ASSERT_EQ(client->sent().size(), c.sent.size());
  for (std::size_t i = 0; i < c.sent.size(); ++i) {
    EXPECT_EQ(client->sent()[i].url, c.sent[i].url) << i;
    EXPECT_EQ(header_pairs(client->sent()[i].headers), c.sent[i].headers) << i;
    EXPECT_EQ(client->sent()[i].body, c.sent[i].body) << i;
  }
  EXPECT_EQ(log_lines(), c.log);
  EXPECT_EQ(counts(c.counted_model), c.counts);
}

const std::string kFastLine = "Fast routing: intent=SHELL conf=0.80 \u2192 local LLM, messages 1/1";

INSTANTIATE_TEST_SUITE_P(
    Rows, StreamRoadTest,
    ::testing::Values(
        StreamCase{"Remote",
                   no_change,
                   "gpt-x",
                   "hi",
                   std::nullopt,
                   "Bearer c",
                   {events(200, kUsageEvent)},
                   {{kRemoteUrl, {kJson, {"authorization", "Bearer c"}}, body_of("gpt-x", "hi")}},
                   200,
                   true,
                   kUsageEvent,
                   {complete("gpt-x", kUsageEvent.size())},
                   "gpt-x",
                   remote_stream(6, 2)},
        StreamCase{"RemoteWithKeyAndAgent",
                   with_key,
                   "gpt-x",
                   "hi",
                   std::nullopt,
                   "Bearer c",
                   {events(200, "")},
                   {{kRemoteUrl,
                     {kJson, {"authorization", "Bearer sk-1"}, {"user-agent", "agent/1"}},
                     body_of("gpt-x", "hi")}},
                   200,
                   true,
                   "",
                   {complete("gpt-x", 0)},
                   "gpt-x",
                   remote_stream(0, 0)},
        StreamCase{"LocalModelUntouched",
                   no_change,
                   "local-model",
                   "list the files",
                   std::nullopt,
                   "Bearer c",
                   {events(200, kUsageEvent)},
                   {{kLocalUrl, {kJson}, body_of("local-model", "list the files")}},
                   200,
                   true,
                   kUsageEvent,
                   {complete("local-model", kUsageEvent.size())},
                   "local-model",
                   local_stream(6, 2)},
        StreamCase{"ClientIncludeUsageFalseKept",
                   no_change,
                   "local-model",
                   "hi",
                   false,
                   std::nullopt,
                   {events(200, "")},
                   {{kLocalUrl, {kJson}, body_of("local-model", "hi", false)}},
                   200,
                   true,
                   "",
                   {complete("local-model", 0)},
                   "local-model",
                   local_stream(0, 0)},
        StreamCase{"FastRoutedLocal",
                   no_change,
                   "gpt-x",
                   "list the files",
                   std::nullopt,
                   "Bearer c",
                   {events(200, kUsageEvent)},
                   {{kLocalUrl, {kJson}, body_of("local-model", "list the files")}},
                   200,
                   true,
                   kUsageEvent,
                   {info_line(kFastLine), complete("local-model", kUsageEvent.size())},
                   "local-model",
                   local_stream(6, 2)},
        StreamCase{
            "FastRoutingKeepsNothing",
            tiny_budget,
            "gpt-x",
            "list the files",
            std::nullopt,
            std::nullopt,
            {events(200, "")},
            {{kRemoteUrl, {kJson}, body_of("gpt-x", "list the files")}},
            200,
            true,
            "",
            {info_line(
                 "Fast routing: intent=SHELL conf=0.80 \u2014 all 1 messages exceed local budget, falling "
                 "back to remote"),
             complete("gpt-x", 0)},
            "gpt-x",
            remote_stream(0, 0)},
        StreamCase{"LocalSendFailed",
                   no_change,
                   "local-model",
                   "hi",
                   std::nullopt,
                   std::nullopt,
                   {kRefused},
                   {{kLocalUrl, {kJson}, body_of("local-model", "hi")}},
                   0,
                   false,
                   "Upstream error: Failed to call upstream: error sending request",
                   {error_line(
                       "Local LLM stream failed (model=local-model elapsed=*s connect=true timeout=false): " +
                       kRefusedCause)},
                   "local-model",
                   local_stream(0, 0)},
        StreamCase{
            "RemoteSendFailedStartsProbe",
            no_change,
            "gpt-x",
            "hello",
            std::nullopt,
            std::nullopt,
            {client_error("error sending request", {"Connection refused (os error 111)"}, true, false, true)},
            {{kRemoteUrl, {kJson}, body_of("gpt-x", "hello")}},
            0,
            false,
            "Upstream error: Failed to call upstream: error sending request",
            {error_line(
                 "Stream connect failed (model=gpt-x elapsed=*s body_bytes=~5 connect=true timeout=false "
                 "body=true decode=false): " +
                 kRefusedCause + " | debug: Error { kind: Test }"),
             error_line("TCP probe 127.0.0.2:443 \u2192 unreachable: Connection refused (os error 111)")},
            "gpt-x",
            remote_stream(0, 0)},
        StreamCase{
            "RemoteSendFailedProbesTheUrlsOwnPort",
            [](config::Config& c) { c.server.upstream_url = "http://127.0.0.2:9/v1"; },
            "gpt-x",
            "hello",
            std::nullopt,
            std::nullopt,
            {kRefused},
            {{"http://127.0.0.2:9/v1/chat/completions", {kJson}, body_of("gpt-x", "hello")}},
            0,
            false,
            "Upstream error: Failed to call upstream: error sending request",
            {error_line(
                 "Stream connect failed (model=gpt-x elapsed=*s body_bytes=~5 connect=true timeout=false "
                 "body=false decode=false): " +
                 kRefusedCause + " | debug: Error { kind: Test }"),
             error_line("TCP probe 127.0.0.2:9 \u2192 unreachable: Connection refused (os error 111)")},
            "gpt-x",
            remote_stream(0, 0)},
        StreamCase{"Local400WithoutTheWords",
                   no_change,
                   "local-model",
                   "hi",
                   std::nullopt,
                   "Bearer c",
                   {events(400, R"({"error":"Context too long"})")},
                   {{kLocalUrl, {kJson}, body_of("local-model", "hi")}},
                   400,
                   false,
                   R"({"error":"Context too long"})",
                   {error_line(R"(Local LLM 400 (model=local-model): {"error":"Context too long"})")},
                   "local-model",
                   local_stream(0, 0)},
        StreamCase{
            "Local400BodyUnreadable",
            no_change,
            "local-model",
            "hi",
            std::nullopt,
            std::nullopt,
            {ScriptedAnswer{400, {}, {chunk("part"), client_error("body broke", {}, false, false, true)}}},
            {{kLocalUrl, {kJson}, body_of("local-model", "hi")}},
            400,
            false,
            "",
            {error_line("Local LLM 400 (model=local-model): ")},
            "local-model",
            local_stream(0, 0)},
        StreamCase{"Local400BadUtf8Repaired",
                   no_change,
                   "local-model",
                   "hi",
                   std::nullopt,
                   std::nullopt,
                   {events(400, "bad \xff byte")},
                   {{kLocalUrl, {kJson}, body_of("local-model", "hi")}},
                   400,
                   false,
                   "bad \xff byte",
                   {error_line("Local LLM 400 (model=local-model): bad \uFFFD byte")},
                   "local-model",
                   local_stream(0, 0)},
        StreamCase{
            "FallbackWithKey",
            with_key,
            "gpt-x",
            "list the files",
            std::nullopt,
            "Bearer c",
            {events(400, kOverflow), events(200, kUsageEvent)},
            {{kLocalUrl, {kJson}, body_of("local-model", "list the files")},
             {kRemoteUrl,
              {kJson, {"authorization", "Bearer sk-1"}, {"user-agent", "agent/1"}},
              body_of("gpt-x", "list the files")}},
            200,
            true,
            kUsageEvent,
            {info_line(kFastLine), error_line("Local LLM 400 (model=gpt-x): " + kOverflow),
             error_line("Context overflow \u2014 falling back to remote for model=gpt-x"),
             error_line("Fallback request: url=" + kRemoteUrl + " model=gpt-x auth_source=upstream-config"),
             error_line("Fallback to remote succeeded: status=200 OK"),
             complete("gpt-x", kUsageEvent.size())},
            "gpt-x",
            after_fallback(6, 2)},
        StreamCase{"FallbackWithClientAuth",
                   no_change,
                   "gpt-x",
                   "list the files",
                   std::nullopt,
                   "Bearer c",
                   {events(400, "context"), events(201, "")},
                   {{kLocalUrl, {kJson}, body_of("local-model", "list the files")},
                    {kRemoteUrl, {kJson, {"authorization", "Bearer c"}}, body_of("gpt-x", "list the files")}},
                   201,
                   true,
                   "",
                   {info_line(kFastLine), error_line("Local LLM 400 (model=gpt-x): context"),
                    error_line("Context overflow \u2014 falling back to remote for model=gpt-x"),
                    error_line("Fallback request: url=" + kRemoteUrl +
                               " model=gpt-x auth_source=client-passthrough"),
                    error_line("Fallback to remote succeeded: status=201 Created"), complete("gpt-x", 0)},
                   "gpt-x",
                   after_fallback(0, 0)},
        StreamCase{
            "FallbackWithoutAuthAnswersItsError",
            no_change,
            "gpt-x",
            "list the files",
            std::nullopt,
            std::nullopt,
            {events(400, "exceed"), events(429, R"({"error":"slow"})")},
            {{kLocalUrl, {kJson}, body_of("local-model", "list the files")},
             {kRemoteUrl, {kJson}, body_of("gpt-x", "list the files")}},
            429,
            false,
            R"({"error":"slow"})",
            {info_line(kFastLine), error_line("Local LLM 400 (model=gpt-x): exceed"),
             error_line("Context overflow \u2014 falling back to remote for model=gpt-x"),
             error_line("Fallback request: url=" + kRemoteUrl + " model=gpt-x auth_source=none"),
             error_line(R"(Fallback to remote failed: status=429 Too Many Requests body={"error":"slow"})")},
            "local-model",
            local_stream(0, 0)},
        StreamCase{
            "FallbackSendFailed",
            no_change,
            "local-model",
            "hi",
            std::nullopt,
            std::nullopt,
            {events(400, "exceeded"), kRefused},
            {{kLocalUrl, {kJson}, body_of("local-model", "hi")},
             {"http://127.0.0.2/v1/chat/completions", {kJson}, body_of("local-model", "hi")}},
            0,
            false,
            "Upstream error: Fallback to remote failed: error sending request",
            {error_line("Local LLM 400 (model=local-model): exceeded"),
             error_line("Context overflow \u2014 falling back to remote for model=local-model"),
             error_line("Fallback request: url=" + kRemoteUrl + " model=local-model auth_source=none")},
            "local-model",
            local_stream(0, 0)},
        StreamCase{"FallbackLineShowsTheUrlWithoutUserInformation",
                   [](config::Config& c) { c.server.upstream_url = "http://user:pw@127.0.0.2/v1"; },
                   "local-model",
                   "hi",
                   std::nullopt,
                   std::nullopt,
                   {events(400, "exceeded"), events(200, "")},
                   {{kLocalUrl, {kJson}, body_of("local-model", "hi")},
                    {"http://user:pw@127.0.0.2/v1/chat/completions", {kJson}, body_of("local-model", "hi")}},
                   200,
                   true,
                   "",
                   {error_line("Local LLM 400 (model=local-model): exceeded"),
                    error_line("Context overflow \u2014 falling back to remote for model=local-model"),
                    error_line("Fallback request: url=" + kRemoteUrl + " model=local-model auth_source=none"),
                    error_line("Fallback to remote succeeded: status=200 OK"), complete("local-model", 0)},
                   "local-model",
                   local_stream(0, 0)},
        StreamCase{"Remote400Relayed",
                   no_change,
                   "gpt-x",
                   "hi",
                   std::nullopt,
                   std::nullopt,
                   {events(400, "data: {\"error\":1}\n\n")},
                   {{kRemoteUrl, {kJson}, body_of("gpt-x", "hi")}},
                   400,
                   true,
                   "data: {\"error\":1}\n\n",
                   {error_line("Stream upstream returned non-2xx: 400 Bad Request (model=gpt-x local=false)"),
                    complete("gpt-x", 19)},
                   "gpt-x",
                   remote_stream(0, 0)},
        StreamCase{
            "Local500Relayed",
            no_change,
            "local-model",
            "hi",
            std::nullopt,
            std::nullopt,
            {events(500, "oops")},
            {{kLocalUrl, {kJson}, body_of("local-model", "hi")}},
            500,
            true,
            "oops",
            {error_line("Stream upstream returned non-2xx: 500 Internal Server Error (model=local-model "
                        "local=true)"),
             complete("local-model", 4)},
            "local-model",
            local_stream(0, 0)}),
    [](const auto& info) { return info.param.name; });

// An answer body one byte beyond what is read whole, with more behind it.
std::deque<client::BodyStep> beyond_the_answer_limit(const std::string& start) {
  return {chunk(start), chunk(std::string(client::kAnswerBodyLimit - start.size(), 'x')), chunk("y"),
          chunk("never read")};
}

class StreamAnswerLimitTest : public testing::RoadFixture {
 protected:
  RoadResult send(const std::string& model) {
    config.server.upstream_url = "http://127.0.0.2/v1";
    start();
    model::ChatCompletionRequest request;
    request.model = model;
    request.messages.push_back(testing::user("hi"));
    request.stream = true;
    return testing::run_to_completion(stream_chat_completion(*state, request, std::nullopt));
  }
};

// A local 400 body beyond the limit is read as far as the limit, then counts as
// empty: it names no overflow, so the client gets 400 with an empty body.
TEST_F(StreamAnswerLimitTest, Local400BodyBeyondTheLimitCountsAsEmpty) {
  client->push(ScriptedAnswer{400, {}, beyond_the_answer_limit("context exceeded")});
  const RoadResult result = send("local-model");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->status, 400u);
  EXPECT_EQ(testing::body_text(*result), "");
  EXPECT_TRUE(client->released(0));
  EXPECT_EQ(client->sent().size(), 1u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{error_line("Local LLM 400 (model=local-model): ")});
}

TEST_F(StreamAnswerLimitTest, FallbackErrorBodyBeyondTheLimitCountsAsEmpty) {
  client->push(events(400, "exceeded"));
  client->push(ScriptedAnswer{502, {}, beyond_the_answer_limit("bad gateway")});
  const RoadResult result = send("local-model");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->status, 502u);
  EXPECT_EQ(testing::body_text(*result), "");
  EXPECT_TRUE(client->released(1));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                error_line("Local LLM 400 (model=local-model): exceeded"),
                error_line("Context overflow \u2014 falling back to remote for model=local-model"),
                error_line("Fallback request: url=" + kRemoteUrl + " model=local-model auth_source=none"),
                error_line("Fallback to remote failed: status=502 Bad Gateway body=")}));
}

struct FirstAnswerCase {
  std::string name;
  unsigned status;
  bool is_local;
  std::string refusal_text;  // the decoded body, read only for a local 400
  bool read_first;           // is_local_refusal
  FirstAnswerStep step;
};

void PrintTo(const FirstAnswerCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class FirstAnswerTest : public ::testing::TestWithParam<FirstAnswerCase> {};

TEST_P(FirstAnswerTest, StatusRoadAndRefusalTextDecide) {
  const FirstAnswerCase& c = GetParam();
  EXPECT_EQ(is_local_refusal(c.status, c.is_local), c.read_first);
  EXPECT_EQ(first_answer_step(c.status, c.is_local, c.refusal_text), c.step);
}

using Step = FirstAnswerStep;

INSTANTIATE_TEST_SUITE_P(
    Rows, FirstAnswerTest,
    ::testing::Values(
        FirstAnswerCase{"LocalOk", 200, true, "", false, Step::Relay},
        FirstAnswerCase{"RemoteOk", 200, false, "", false, Step::Relay},
        FirstAnswerCase{"LastSuccess", 299, false, "", false, Step::Relay},
        FirstAnswerCase{"LocalOkTextIgnored", 201, true, "context", false, Step::Relay},
        FirstAnswerCase{"BelowSuccess", 199, true, "", false, Step::ReportAndRelay},
        FirstAnswerCase{"AboveSuccess", 300, false, "", false, Step::ReportAndRelay},
        FirstAnswerCase{"Remote400", 400, false, "context exceeded", false, Step::ReportAndRelay},
        FirstAnswerCase{"Local401", 401, true, "context", false, Step::ReportAndRelay},
        FirstAnswerCase{"Local500", 500, true, "exceed", false, Step::ReportAndRelay},
        FirstAnswerCase{"Local400Exceed", 400, true, "prompt exceeds the limit", true, Step::FallBack},
        FirstAnswerCase{"Local400Context", 400, true, "{\"error\":\"context\"}", true, Step::FallBack},
        FirstAnswerCase{"Local400Both", 400, true, "exceeded context size", true, Step::FallBack},
        FirstAnswerCase{"Local400CapitalContext", 400, true, "Context too long", true, Step::PassOn},
        FirstAnswerCase{"Local400UpperExceed", 400, true, "EXCEEDED", true, Step::PassOn},
        FirstAnswerCase{"Local400WordsCut", 400, true, "contex exce", true, Step::PassOn},
        FirstAnswerCase{"Local400Empty", 400, true, "", true, Step::PassOn}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::server::chat

// The entry: the authorization and bypass tests, the counter, the request line
// and the choice of road.

#include "server/chat/chat_completions.hpp"

#include <gtest/gtest.h>

#include "server/chat/road_fixture.hpp"
#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

using testing::chunk;
using testing::header_list;
using testing::header_pairs;
using testing::HeaderPairs;
using testing::ScriptedAnswer;

// One row for client_authorization: the request headers and the value expected back, nullopt when
// no value is kept.
struct AuthCase {
  std::string name;
  HeaderPairs headers;
  std::optional<std::string> auth;
};

void PrintTo(const AuthCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ClientAuthorizationTest : public ::testing::TestWithParam<AuthCase> {};

// The rows show that the header name matches in any case and only the first authorization header
// is looked at. Its value is kept byte for byte, tabs and blanks included, while every byte is
// printable ASCII, a tab or a space; a high byte, DEL or another control byte makes the result
// nullopt. An empty value is kept as an empty string.
TEST_P(ClientAuthorizationTest, KeptOnlyWhenPlainText) {
  EXPECT_EQ(client_authorization(header_list(GetParam().headers)), GetParam().auth);
}

// FirstCounts shows that a bad first value is not replaced by a later good one; the result is
// nullopt.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClientAuthorizationTest,
    ::testing::Values(
        AuthCase{"Missing", {}, std::nullopt},
        AuthCase{"Plain", {{"Authorization", "Bearer sk-1"}}, "Bearer sk-1"},
        AuthCase{"TabAndBlanksKept", {{"authorization", "\t Bearer x ~"}}, "\t Bearer x ~"},
        AuthCase{"Empty", {{"authorization", ""}}, ""},
        AuthCase{"HighByte", {{"authorization", "Bearer \xc3\xa9"}}, std::nullopt},
        AuthCase{"Delete", {{"authorization", "Bearer \x7f"}}, std::nullopt},
        AuthCase{"ControlByte", {{"authorization", "Bearer \x01"}}, std::nullopt},
        AuthCase{"FirstCounts", {{"authorization", "\x80"}, {"authorization", "Bearer b"}}, std::nullopt},
        AuthCase{"FirstOfTwo", {{"authorization", "a"}, {"authorization", "b"}}, "a"}),
    [](const auto& info) { return info.param.name; });

// One row for bypass_requested: the headers and whether they ask for a bypass.
struct BypassCase {
  std::string name;
  HeaderPairs headers;
  bool bypass;
};

void PrintTo(const BypassCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class BypassHeaderTest : public ::testing::TestWithParam<BypassCase> {};

// The value must equal true ignoring case, with no trimming, so padded values, 1 and yes are
// false, and a later header never overrides the first.
TEST_P(BypassHeaderTest, TrueIgnoringCaseOnly) {
  EXPECT_EQ(bypass_requested(header_list(GetParam().headers)), GetParam().bypass);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BypassHeaderTest,
    ::testing::Values(
        BypassCase{"Missing", {}, false}, BypassCase{"Lower", {{"x-lorvanta-bypass", "true"}}, true},
        BypassCase{"Upper", {{"X-Lorvanta-Bypass", "TRUE"}}, true},
        BypassCase{"Mixed", {{"x-lorvanta-bypass", "tRuE"}}, true},
        BypassCase{"TrailingBlank", {{"x-lorvanta-bypass", "true "}}, false},
        BypassCase{"LeadingBlank", {{"x-lorvanta-bypass", " true"}}, false},
        BypassCase{"One", {{"x-lorvanta-bypass", "1"}}, false},
        BypassCase{"Yes", {{"x-lorvanta-bypass", "yes"}}, false},
        BypassCase{"False", {{"x-lorvanta-bypass", "false"}}, false},
        BypassCase{"OnlyFirstCounts", {{"x-lorvanta-bypass", "no"}, {"x-lorvanta-bypass", "true"}}, false}),
    [](const auto& info) { return info.param.name; });

// One end-to-end row: the incoming model, message text, stream flag and headers, then the URL and
// headers the scripted client must have received and the exact log lines expected.
struct EntryCase {
  std::string name;
  std::string model;
  std::string text;
  bool stream;
  HeaderPairs headers;
  std::string url;           // where the request went
  HeaderPairs sent_headers;  // with what
  std::vector<std::string> log;
};

void PrintTo(const EntryCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// The content-type pair every outgoing request in these rows carries first.
const std::pair<std::string, std::string> kJson{"content-type", "application/json"};
// URL the rows expect for the remote and bypass roads; kLocal below is the one for the local road.
const std::string kRemote = "http://127.0.0.1:9/v1/chat/completions";
const std::string kLocal = "http://127.0.0.1:8081/v1/chat/completions";

// Builds the first INFO line chat_completions logs for every request. messages=1 matches the
// single user message each test sends, and bypass shows the header's reading even where the road
// ignores it, as StreamIgnoresBypass shows.
std::string request_line(const std::string& model, bool stream, bool bypass) {
  return std::string("INFO lorvanta::server: Chat completion request: model=") + model +
         ", messages=1, stream=" + (stream ? "true" : "false") + ", bypass=" + (bypass ? "true" : "false");
}
// Done line of the non-stream remote road; 200 OK matches the scripted answer every row gets.
std::string remote_done(const std::string& model) {
  return "INFO lorvanta::server: Non-stream complete (model=" + model + " elapsed=*s status=200 OK)";
}
// Done line of the non-stream local road, which always names local-model in these rows.
const std::string kLocalDone = "INFO lorvanta::server: Local LLM complete (model=local-model elapsed=*s)";
// bytes=2 is the length of the single {} chunk the scripted answer streams.
std::string stream_done(const std::string& model) {
  return "INFO lorvanta::server: Stream complete (model=" + model + " elapsed=*s bytes=2)";
}

// Combines the road fixture, which supplies state, the scripted client and the captured log, with
// the row parameter.
class EntryTest : public testing::RoadFixture, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, CountsLogsAndTakesOneRoad) {
  const EntryCase& c = GetParam();
  start();
  // Every row gets the same one-chunk 200 answer carrying an x-request-id, so rows differ only in
  // where the request went and what was logged.
  client->push(ScriptedAnswer{200, {{"x-request-id", "id-1"}}, {chunk("{}")}});
  model::ChatCompletionRequest request;
  request.model = c.model;
  request.messages.push_back(testing::user(c.text));
  if (c.stream) request.stream = true;
  http::Response response =
      testing::run_to_completion(chat_completions(state, header_list(c.headers), std::move(request)));
  EXPECT_EQ(response.status, 200u);
  // Streamed rows drain the body so the stream runs to its end; its done line is among the
  // expected log lines.
  if (c.stream) testing::drain(response);
  // Exactly one request is counted per call, whichever road it takes.
  EXPECT_EQ(state->requests_processed->read([](std::uint64_t n) { return n; }), 1u);
  // ASSERT keeps the [0] index below in range.
  ASSERT_EQ(client->sent().size(), 1u);
  EXPECT_EQ(client->sent()[0].url, c.url);
  // Headers compare as an ordered list of pairs, so content-type must come first and authorization
  // after it when kept.
  EXPECT_EQ(header_pairs(client->sent()[0].headers), c.sent_headers);
  EXPECT_EQ(log_lines(), c.log);
}

// A client key plus a bypass header spelled True, which still counts as a bypass since case is
// ignored.
const HeaderPairs kBypassAuth{{"authorization", "Bearer c"}, {"x-lorvanta-bypass", "True"}};

// In these rows Bypass sends a local-model request to the remote URL with the client key and logs
// only the request line. LocalAsReceived and FastLocal reach kLocal without the authorization
// header, FastLocal getting there from model gpt-x through the SHELL intent line. StreamFastLocal
// shows the streamed fast route taking precedence over bypass and reporting local-model in its
// done line.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntryTest,
    ::testing::Values(
        EntryCase{"Remote",
                  "gpt-x",
                  "hi",
                  false,
                  {{"authorization", "Bearer c"}},
                  kRemote,
                  {kJson, {"authorization", "Bearer c"}},
                  {request_line("gpt-x", false, false), remote_done("gpt-x")}},
        EntryCase{"RemoteBadAuthDropped",
                  "gpt-x",
                  "hi",
                  false,
                  {{"authorization", "Bearer \xff"}},
                  kRemote,
                  {kJson},
                  {request_line("gpt-x", false, false), remote_done("gpt-x")}},
        EntryCase{"Bypass",
                  "local-model",
                  "list the files",
                  false,
                  kBypassAuth,
                  kRemote,
                  {kJson, {"authorization", "Bearer c"}},
                  {request_line("local-model", false, true)}},
        EntryCase{"LocalAsReceived",
                  "local-model",
                  "hi",
                  false,
                  {{"authorization", "Bearer c"}},
                  kLocal,
                  {kJson},
                  {request_line("local-model", false, false), kLocalDone}},
        EntryCase{
            "FastLocal",
            "gpt-x",
            "list the files",
            false,
            {{"authorization", "Bearer c"}},
            kLocal,
            {kJson},
            {request_line("gpt-x", false, false),
             "INFO lorvanta::server: Fast routing (non-stream): intent=SHELL conf=0.80 \u2192 local LLM, "
             "messages 1/1",
             kLocalDone}},
        EntryCase{"StreamIgnoresBypass",
                  "gpt-x",
                  "hi",
                  true,
                  kBypassAuth,
                  kRemote,
                  {kJson, {"authorization", "Bearer c"}},
                  {request_line("gpt-x", true, true), stream_done("gpt-x")}},
        EntryCase{
            "StreamFastLocal",
            "gpt-x",
            "list the files",
            true,
            kBypassAuth,
            kLocal,
            {kJson},
            {request_line("gpt-x", true, true),
             "INFO lorvanta::server: Fast routing: intent=SHELL conf=0.80 \u2192 local LLM, messages 1/1",
             stream_done("local-model")}}),
    [](const auto& info) { return info.param.name; });

// A client failure on the local road still counts the request and becomes a 502 with a JSON error
// body of code UPSTREAM_ERROR, whose message nests the client's text; the only response header is
// the JSON content-type.
TEST_F(EntryTest, FailedRoadIsCountedAndAnsweredInTheErrorForm) {
  start();
  client->push(testing::client_error("error sending request", {}, true, false));
  model::ChatCompletionRequest request;
  request.model = "local-model";
  request.messages.push_back(testing::user("hi"));
  // No headers are passed, so neither an authorization value nor a bypass is read.
  const http::Response response = testing::run_to_completion(chat_completions(state, {}, std::move(request)));
  EXPECT_EQ(response.status, 502u);
  EXPECT_EQ(
      testing::body_text(response),
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call local LLM: error sending request"}})");
  EXPECT_EQ(header_pairs(response.headers), HeaderPairs{kJson});
  EXPECT_EQ(state->requests_processed->read([](std::uint64_t n) { return n; }), 1u);
  log_lines();
}

}  // namespace
}  // namespace lorvanta::server::chat

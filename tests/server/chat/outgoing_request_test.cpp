// The rules of the requests the roads send, and the attempts that carry them.

#include "server/chat/outgoing_request.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "server/chat/upstream_attempt.hpp"
#include "server/routing/chat_builders.hpp"
#include "support/header_pairs.hpp"
#include "support/request_runner.hpp"
#include "support/row_printer.hpp"
#include "support/scripted_client.hpp"

namespace lorvanta::server::chat {
namespace {

using Headers = testing::HeaderPairs;
using testing::header_pairs;

// A minimal request with model "gpt-x" and one user message "hi". Its JSON form is the body pinned
// in the POST test, and its text is 2 bytes, which the attempt tests count.
model::ChatCompletionRequest small_request() {
  model::ChatCompletionRequest request;
  request.model = "gpt-x";
  request.messages.push_back(testing::user("hi"));
  return request;
}

// One header row: the target (base address, optional key, optional user agent), the client's own
// authorization value, the expected header pairs in order, and the expected auth source.
struct HeaderCase {
  std::string name;
  config::UpstreamTarget target;
  std::optional<std::string> client_auth;
  Headers headers;
  AuthSource source;
};

// Lets gtest print a failing row through print_row instead of as raw bytes.
void PrintTo(const HeaderCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class UpstreamHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Builds the headers both directly and through remote_attempt, so an attempt must carry exactly
// the headers and source that upstream_headers chooses.
TEST_P(UpstreamHeaderTest, OnlyTheRuleHeadersInOrder) {
  const HeaderCase& c = GetParam();
  const UpstreamHeaders made = upstream_headers(c.target, c.client_auth);
  EXPECT_EQ(header_pairs(made.headers), c.headers);
  EXPECT_EQ(made.auth_source, c.source);
  const UpstreamAttempt attempt = remote_attempt(c.target, small_request(), c.client_auth);
  EXPECT_EQ(header_pairs(attempt.request.headers), c.headers);
  EXPECT_EQ(attempt.auth_source, c.source);
}

// Content-type comes first in every row, including the row with no authorization at all.
const std::pair<std::string, std::string> kJson{"content-type", "application/json"};

// The rows pin these rules: a configured key wins over the client's header and is sent as "Bearer
// <key>". Otherwise the client's value is passed unchanged, even with tabs, spaces or when empty.
// With neither, only content-type is sent. A configured user agent follows authorization, or
// content-type when there is none. Each row's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, UpstreamHeaderTest,
    ::testing::Values(HeaderCase{"KeyWinsOverClient",
                                 {"http://127.0.0.1/v1", "sk-1", std::nullopt},
                                 "Bearer client",
                                 {kJson, {"authorization", "Bearer sk-1"}},
                                 AuthSource::UpstreamConfig},
                      HeaderCase{"ClientPassedVerbatim",
                                 {"http://127.0.0.1/v1", std::nullopt, std::nullopt},
                                 "Basic \tx ",
                                 {kJson, {"authorization", "Basic \tx "}},
                                 AuthSource::ClientPassthrough},
                      HeaderCase{"EmptyClientValueSent",
                                 {"http://127.0.0.1/v1", std::nullopt, std::nullopt},
                                 "",
                                 {kJson, {"authorization", ""}},
                                 AuthSource::ClientPassthrough},
                      HeaderCase{"Neither",
                                 {"http://127.0.0.1/v1", std::nullopt, std::nullopt},
                                 std::nullopt,
                                 {kJson},
                                 AuthSource::None},
                      HeaderCase{"UserAgent",
                                 {"http://127.0.0.1/v1", "k", "tool/1.0"},
                                 std::nullopt,
                                 {kJson, {"authorization", "Bearer k"}, {"user-agent", "tool/1.0"}},
                                 AuthSource::UpstreamConfig},
                      HeaderCase{"UserAgentWithoutAuth",
                                 {"http://127.0.0.1/v1", std::nullopt, "tool/1.0"},
                                 std::nullopt,
                                 {kJson, {"user-agent", "tool/1.0"}},
                                 AuthSource::None}),
    [](const auto& info) { return info.param.name; });

// The path is appended literally with no slash handling. A trailing slash gives "//", and an empty
// base gives the bare path.
TEST(OutgoingRequestTest, RemoteAddressAppendsThePath) {
  EXPECT_EQ(upstream_address("http://127.0.0.1:9/v1"), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(upstream_address("http://127.0.0.1/v1/"), "http://127.0.0.1/v1//chat/completions");
  EXPECT_EQ(upstream_address(""), "/chat/completions");
}

// A remote request is a POST to upstream_address of the base, with compact JSON that has "model"
// before "messages".
TEST(OutgoingRequestTest, RemoteRequestIsAPostOfTheJsonForm) {
  const auto request =
      remote_attempt({"http://127.0.0.1/v1", std::nullopt, std::nullopt}, small_request(), {}).request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1/v1/chat/completions");
  EXPECT_EQ(request.body, R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}]})");
}

// A local attempt uses the endpoint whole, query included, with nothing appended. It sends only
// content-type, reports no auth source and carries no upstream target.
TEST(OutgoingRequestTest, LocalRequestUsesTheEndpointWholeWithoutCredentials) {
  const UpstreamAttempt attempt = local_attempt("http://127.0.0.1:8081/generate?x=1", small_request());
  const client::OutgoingRequest& request = attempt.request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8081/generate?x=1");
  EXPECT_EQ(header_pairs(request.headers), (Headers{kJson}));
  EXPECT_EQ(request.body, small_request().to_json());
  EXPECT_EQ(attempt.auth_source, AuthSource::None);
  EXPECT_FALSE(attempt.upstream.has_value());
}

// The text form of each auth source.
TEST(OutgoingRequestTest, AuthSourceNames) {
  EXPECT_EQ(auth_source_name(AuthSource::UpstreamConfig), "upstream-config");
  EXPECT_EQ(auth_source_name(AuthSource::ClientPassthrough), "client-passthrough");
  EXPECT_EQ(auth_source_name(AuthSource::None), "none");
}

// Sizes are in bytes of each message's text(), not in characters. "abc" gives 3, the two-byte
// escaped string gives 2, and the test pins the remaining 6 as whatever text() yields for the
// other messages.
TEST(BodyBytesTest, SumsTheMessagesPlainTexts) {
  std::vector<model::ChatMessage> messages{
      testing::system("abc"),
      testing::user("\xc3\xa9"),
      testing::user_parts({testing::text_part("ab"), testing::image_part("http://127.0.0.1/i.png"),
                           testing::text_part("cd"), testing::text_part("")}),
      testing::user_parts({testing::image_part("x")}),
      testing::assistant(""),
  };
  // The expected total comes from text() itself, so body_bytes must agree with text(), and the
  // next line pins that total at 11.
  std::uint64_t expected = 0;
  for (const auto& m : messages) expected += m.text().size();
  EXPECT_EQ(expected, 3u + 2u + 6u);
  EXPECT_EQ(body_bytes(messages), expected);
  // No messages give 0.
  EXPECT_EQ(body_bytes({}), 0u);
}

// The attempt keeps the given start and target as they are. body_bytes is 7 ("hi" 2 plus "hello"
// 5) for both the remote and the local attempt.
TEST(UpstreamAttemptTest, CarriesItsTargetStartAndBodySize) {
  model::ChatCompletionRequest request = small_request();
  request.messages.push_back(testing::assistant("hello"));
  // The start is set three seconds in the past, so it cannot match a default taken at the call.
  const Clock::time_point start = Clock::now() - std::chrono::seconds(3);
  const config::UpstreamTarget target{"http://127.0.0.1/v1", "sk-1", "tool/1"};

  const UpstreamAttempt remote = remote_attempt(target, request, "Bearer c", start);
  EXPECT_EQ(remote.upstream, target);
  EXPECT_EQ(remote.start, start);
  EXPECT_EQ(remote.body_bytes, 7u);

  const UpstreamAttempt local = local_attempt("http://127.0.0.1:8081/v1/chat/completions", request, start);
  EXPECT_EQ(local.start, start);
  EXPECT_EQ(local.body_bytes, 7u);
}

// The attempt's start is 2.5 s ago, so any elapsed time it reports must be at least 2.5. The
// scripted client answers with whatever each test pushes.
class AttemptSendTest : public ::testing::Test {
 protected:
  UpstreamAttempt attempt =
      remote_attempt({"http://127.0.0.1:9/v1", std::nullopt, std::nullopt}, small_request(), std::nullopt,
                     Clock::now() - std::chrono::milliseconds(2500));
  std::shared_ptr<testing::ScriptedClient> client = std::make_shared<testing::ScriptedClient>();
};

// open() fails with the client's error kept whole, every flag included, and its message exposed.
// elapsed is measured in seconds from the attempt's start; the 60 s bound only guards against a
// wrong unit.
TEST_F(AttemptSendTest, FailureKeepsTheErrorAndTheSecondsSinceTheStart) {
  client::ClientError error;
  error.message = "error sending request";
  error.causes = {"client error (Connect)", "Connection refused (os error 111)"};
  error.connect = true;
  error.timeout = true;
  error.body = true;
  client->push(error);
  // A copy of the request taken before open(), compared below with what the client actually
  // received.
  const client::OutgoingRequest expected = attempt.request;

  auto sent = testing::run_to_completion(attempt.open(*client));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().error, error);
  EXPECT_EQ(sent.error().message(), "error sending request");
  EXPECT_GE(sent.error().elapsed, 2.5f);
  EXPECT_LT(sent.error().elapsed, 60.0f);
  // Exactly one request goes out, and no retry follows the failure.
  ASSERT_EQ(client->sent().size(), 1u);
  EXPECT_EQ(client->sent()[0].url, expected.url);
  EXPECT_EQ(client->sent()[0].body, expected.body);
}

// fetch() joins the streamed chunks into one body. A 429 status is returned as an answer, not an
// error, its headers are passed on, and the client's first answer is released afterwards.
TEST_F(AttemptSendTest, FetchReadsTheAnswerWhole) {
  client->push(testing::ScriptedAnswer{
      429, {{"x-request-id", "r"}}, {testing::chunk("{\"a\""), testing::chunk(":1}")}});
  auto sent = testing::run_to_completion(attempt.fetch(*client));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->status, 429u);
  EXPECT_EQ(header_pairs(sent->headers), (Headers{{"x-request-id", "r"}}));
  EXPECT_EQ(sent->body, std::string("{\"a\":1}"));
  EXPECT_TRUE(client->released(0));
}

}  // namespace
}  // namespace lorvanta::server::chat

#include "server/chat/outgoing_request.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "server/routing/chat_builders.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::server::chat {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers listed(const http::HeaderList& headers) {
  Headers out;
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

model::ChatCompletionRequest small_request() {
  model::ChatCompletionRequest request;
  request.model = "gpt-x";
  request.messages.push_back(testing::user("hi"));
  return request;
}

struct HeaderCase {
  std::string name;
  config::UpstreamTarget target;
  std::optional<std::string> client_auth;
  Headers headers;
  AuthSource source;
};

void PrintTo(const HeaderCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class UpstreamHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(UpstreamHeaderTest, OnlyTheRuleHeadersInOrder) {
  const HeaderCase& c = GetParam();
  const UpstreamHeaders made = upstream_headers(c.target, c.client_auth);
  EXPECT_EQ(listed(made.headers), c.headers);
  EXPECT_EQ(made.auth_source, c.source);
  const client::OutgoingRequest request = remote_request(c.target, small_request(), c.client_auth);
  EXPECT_EQ(listed(request.headers), c.headers);
}

const std::pair<std::string, std::string> kJson{"content-type", "application/json"};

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

TEST(OutgoingRequestTest, RemoteAddressAppendsThePath) {
  EXPECT_EQ(upstream_address("http://127.0.0.1:9/v1"), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(upstream_address("http://127.0.0.1/v1/"), "http://127.0.0.1/v1//chat/completions");
  EXPECT_EQ(upstream_address(""), "/chat/completions");
}

TEST(OutgoingRequestTest, RemoteRequestIsAPostOfTheJsonForm) {
  const auto request =
      remote_request({"http://127.0.0.1/v1", std::nullopt, std::nullopt}, small_request(), {});
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1/v1/chat/completions");
  EXPECT_EQ(request.body, R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}]})");
}

TEST(OutgoingRequestTest, LocalRequestUsesTheEndpointWholeWithoutCredentials) {
  const auto request = local_request("http://127.0.0.1:8081/generate?x=1", small_request());
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8081/generate?x=1");
  EXPECT_EQ(listed(request.headers), (Headers{kJson}));
  EXPECT_EQ(request.body, small_request().to_json());
}

TEST(OutgoingRequestTest, AuthSourceNames) {
  EXPECT_EQ(auth_source_name(AuthSource::UpstreamConfig), "upstream-config");
  EXPECT_EQ(auth_source_name(AuthSource::ClientPassthrough), "client-passthrough");
  EXPECT_EQ(auth_source_name(AuthSource::None), "none");
}

TEST(BodyBytesTest, SumsTheMessagesPlainTexts) {
  std::vector<model::ChatMessage> messages{
      testing::system("abc"),
      testing::user("\xc3\xa9"),
      testing::user_parts({testing::text_part("ab"), testing::image_part("http://127.0.0.1/i.png"),
                           testing::text_part("cd"), testing::text_part("")}),
      testing::user_parts({testing::image_part("x")}),
      testing::assistant(""),
  };
  std::uint64_t expected = 0;
  for (const auto& m : messages) expected += m.text().size();
  EXPECT_EQ(expected, 3u + 2u + 6u);
  EXPECT_EQ(body_bytes(messages), expected);
  EXPECT_EQ(body_bytes({}), 0u);
}

}  // namespace
}  // namespace lorvanta::server::chat

#include "server/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/cors.hpp"
#include "server/health.hpp"
#include "server/proxy_server.hpp"
#include "support/request_runner.hpp"
#include "support/row_printer.hpp"
#include "support/scripted_client.hpp"
#include "support/test_runtime.hpp"

namespace lorvanta::server {
namespace {

using testing::body_text;
using testing::make_request;
using testing::run_to_completion;

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kMinimalChat = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = ProxyServer::create(config::Config{}, testing::shared_runtime());
    ASSERT_TRUE(server.has_value());
    AppState state = server->state.clone();
    state.http_client = client_;
    state_ = std::make_shared<const AppState>(std::move(state));
  }

  http::Response send(testing::TestRequest& made) {
    return run_to_completion(handle_request(state_, std::move(made.request)));
  }
  http::Response send(std::string method, std::string path) {
    auto made = make_request(std::move(method), std::move(path));
    return send(made);
  }

  static void expect_cors(const http::Response& r) {
    ASSERT_NE(r.headers.find("access-control-allow-origin"), nullptr);
    EXPECT_EQ(*r.headers.find("access-control-allow-origin"), "*");
    ASSERT_NE(r.headers.find("vary"), nullptr);
    EXPECT_EQ(*r.headers.find("vary"), kVary);
  }

  std::shared_ptr<testing::ScriptedClient> client_ = std::make_shared<testing::ScriptedClient>();
  std::shared_ptr<const AppState> state_;
};

TEST_F(RouterTest, HealthForEveryMethodButOptions) {
  for (const char* method : {"GET", "POST", "DELETE", "PATCH"}) {
    const http::Response r = send(method, "/health");
    EXPECT_EQ(r.status, 200u) << method;
    EXPECT_EQ(body_text(r), kHealthBody) << method;
    EXPECT_EQ(*r.headers.find("content-type"), "application/json");
    expect_cors(r);
  }
}

TEST_F(RouterTest, ModelsAndStatsAnswerJson) {
  for (const char* path : {"/v1/models", "/stats"}) {
    const http::Response r = send("GET", path);
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_EQ(*r.headers.find("content-type"), "application/json");
    EXPECT_EQ(body_text(r).front(), '{');
    expect_cors(r);
  }
}

TEST_F(RouterTest, OtherPathsAnswer404WithEmptyBodyAndCors) {
  for (const char* path : {"/", "/health/", "/v1/models/", "/HEALTH", "/v1", "/v1/chat/completions/x"}) {
    const http::Response r = send("GET", path);
    EXPECT_EQ(r.status, 404u) << path;
    EXPECT_EQ(body_text(r), "") << path;
    expect_cors(r);
  }
}

TEST_F(RouterTest, OptionsIsAnsweredByTheCorsLayerOnEveryPath) {
  for (const char* path : {"/stats", "/v1/chat/completions", "/nowhere"}) {
    auto made = make_request("OPTIONS", path, {}, {http::BodyChunk{"not read"}});
    const http::Response r = send(made);
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_EQ(body_text(r), "");
    expect_cors(r);
    EXPECT_EQ(*r.headers.find("access-control-allow-methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(*r.headers.find("access-control-allow-headers"), "*");
    EXPECT_EQ(r.headers.find("content-type"), nullptr);
    EXPECT_EQ(*made.pulls, 0) << path;
  }
}

TEST_F(RouterTest, CountersAreNotTouchedByRefusedBodies) {
  auto made = make_request("POST", "/v1/chat/completions", {{"content-type", "application/json"}},
                           {http::BodyChunk{"{"}});
  send(made);
  EXPECT_EQ(state_->requests_processed->read([](std::uint64_t n) { return n; }), 0u);
}

struct BodyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::deque<http::BodyPiece> body;
  unsigned status;
  std::string text;  // the whole body, or its start when it ends in "*"
};

void PrintTo(const BodyCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ChatBodyTest : public RouterTest, public ::testing::WithParamInterface<BodyCase> {};

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

testing::TestRequest make_request_with_chat() {
  return make_request("POST", "/v1/chat/completions", kJson, {http::BodyChunk{std::string(kMinimalChat)}});
}

std::deque<http::BodyPiece> in_pieces(std::string_view text, std::size_t piece) {
  std::deque<http::BodyPiece> pieces;
  for (std::size_t at = 0; at < text.size(); at += piece)
    pieces.push_back(http::BodyChunk{std::string(text.substr(at, piece))});
  return pieces;
}

TEST_P(ChatBodyTest, AnswersWithPlainText) {
  const BodyCase& c = GetParam();
  auto made = make_request("POST", "/v1/chat/completions", c.headers, c.body);
  const http::Response r = send(made);
  EXPECT_EQ(r.status, c.status);
  if (c.text.ends_with('*')) {
    EXPECT_TRUE(body_text(r).starts_with(c.text.substr(0, c.text.size() - 1))) << body_text(r);
  } else {
    EXPECT_EQ(body_text(r), c.text);
  }
  EXPECT_EQ(*r.headers.find("content-type"), "text/plain; charset=utf-8");
  expect_cors(r);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ChatBodyTest,
    ::testing::Values(
        BodyCase{"NoContentType",
                 {},
                 {http::BodyChunk{std::string(kMinimalChat)}},
                 415,
                 "Expected request with `Content-Type: application/json`"},
        BodyCase{"TextJson",
                 {{"content-type", "text/json"}},
                 {http::BodyChunk{std::string(kMinimalChat)}},
                 415,
                 "Expected request with `Content-Type: application/json`"},
        BodyCase{"ReceiveFailure",
                 kJson,
                 {http::BodyChunk{"{"}, http::BodyError{"connection reset"}},
                 400,
                 "Failed to buffer the request body: connection reset"},
        BodyCase{"MalformedJson",
                 kJson,
                 {http::BodyChunk{"{"}},
                 400,
                 "Failed to parse the request body as JSON: *"},
        BodyCase{"EmptyBody", kJson, {}, 400, "Failed to parse the request body as JSON: *"},
        BodyCase{"MissingField",
                 kJson,
                 {http::BodyChunk{R"({"model":"m"})"}},
                 422,
                 "Failed to deserialize the JSON body into the target type: missing field `messages`*"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RouterTest, BodyReadInPiecesReachesTheRoad) {
  client_->push(testing::ScriptedAnswer{200, {}, {testing::chunk("{}")}});
  auto made =
      make_request("POST", "/v1/chat/completions",
                   {{"content-type", "application/vnd.api+json; charset=utf-8"}}, in_pieces(kMinimalChat, 3));
  const http::Response r = send(made);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(body_text(r), "{}");
  EXPECT_EQ(*r.headers.find("content-type"), "application/json");
  expect_cors(r);
  ASSERT_EQ(client_->sent().size(), 1u);
  EXPECT_EQ(client_->sent()[0].body, kMinimalChat);
  EXPECT_EQ(state_->requests_processed->read([](std::uint64_t n) { return n; }), 1u);
}

TEST_F(RouterTest, FailedRoadIsAnsweredInTheErrorForm) {
  auto made = make_request_with_chat();
  const http::Response r = send(made);
  EXPECT_EQ(r.status, 502u);
  EXPECT_EQ(body_text(r),
            R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"
            R"(no scripted answer"}})");
  EXPECT_EQ(*r.headers.find("content-type"), "application/json");
  expect_cors(r);
}

TEST_F(RouterTest, ContentTypeIsTestedBeforeAnyByteIsRead) {
  auto made = make_request("GET", "/v1/chat/completions", {}, {http::BodyChunk{std::string(kMinimalChat)}});
  EXPECT_EQ(send(made).status, 415u);
  EXPECT_EQ(*made.pulls, 0);
}

TEST_F(RouterTest, BodyOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  // A valid request padded with blanks after its closing brace, which the reader skips.
  std::string at_limit(kMinimalChat);
  at_limit.resize(2'097'152, ' ');
  auto exact = make_request("POST", "/v1/chat/completions", kJson, in_pieces(at_limit, 65536));
  EXPECT_EQ(send(exact).status, 502u);  // read, and sent on to an upstream that is not there
  EXPECT_EQ(client_->sent().size(), 1u);

  auto over = make_request("POST", "/v1/chat/completions", kJson, in_pieces(at_limit + " ", 65536));
  const http::Response r = send(over);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(body_text(r), "Failed to buffer the request body: length limit exceeded");
}

TEST_F(RouterTest, LimitStopsReadingAsThePiecesArrive) {
  std::deque<http::BodyPiece> endless;
  for (int i = 0; i < 100; ++i) endless.push_back(http::BodyChunk{std::string(1 << 20, ' ')});
  auto made = make_request("POST", "/v1/chat/completions", kJson, std::move(endless));
  EXPECT_EQ(send(made).status, 413u);
  EXPECT_EQ(*made.pulls, 3);  // 1 MiB, 2 MiB, then the piece that goes over
}

TEST_F(RouterTest, HandlerCorsHeadersAreReplacedAndVaryAdded) {
  http::Response r;
  r.headers.add("access-control-allow-origin", "https://127.0.0.1");
  r.headers.add("vary", "accept");
  add_cors_headers(r);
  int origins = 0;
  std::vector<std::string> vary;
  for (const auto& h : r.headers) {
    if (h.name == "access-control-allow-origin") ++origins;
    if (h.name == "vary") vary.push_back(h.value);
  }
  EXPECT_EQ(origins, 1);
  EXPECT_EQ(*r.headers.find("access-control-allow-origin"), "*");
  EXPECT_EQ(vary, (std::vector<std::string>{"accept", std::string(kVary)}));
}

}  // namespace
}  // namespace lorvanta::server

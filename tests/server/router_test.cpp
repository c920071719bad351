/*
 * Drives handle_request end to end with requests built in memory and checks status, body, headers
 * and side effects. Each test gets state from ProxyServer::create with a default config, and its
 * HTTP client is replaced by a ScriptedClient, so forwarding either returns a queued answer or
 * fails. The tests pin an order of steps. The Host or authority check runs first, then OPTIONS is
 * answered by the CORS layer. On the chat path, content type is checked before any body byte is
 * read, then the body is buffered under a 2 MiB limit and parsed, and only then is it forwarded
 * and counted. Each answer seen here gets CORS headers chosen by the origin rule, plus a fixed
 * Vary.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/cors.hpp"
#include "server/health.hpp"
#include "server/origin_rule.hpp"
#include "server/proxy_server.hpp"
#include "support/request_runner.hpp"
#include "support/row_printer.hpp"
#include "support/scripted_client.hpp"
#include "support/test_runtime.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::server {
namespace {

using testing::body_text;
using testing::make_request;
using testing::run_to_completion;

// Expected Vary on each answer, with or without an Origin header; it names the request headers
// that the CORS answer depends on.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";
// Smallest chat body that passes the content-type, JSON and required-field checks, so it reaches
// the forwarding step.
constexpr std::string_view kMinimalChat = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";

class RouterTest : public ::testing::Test {
 protected:
  // Clones the server's state so that only the copy's http_client is replaced. The copy is then
  // frozen behind a shared_ptr to const, the form handle_request takes.
  void SetUp() override {
    auto server = ProxyServer::create(config::Config{}, testing::shared_runtime());
    ASSERT_TRUE(server.has_value());
    core::AppState state = server->state.clone();
    state.http_client = client_;
    state_ = std::make_shared<const core::AppState>(std::move(state));
    listening_ = server->bind_addr;
  }

  // Takes the TestRequest by reference so the test can still read made.pulls after the request is
  // moved out. run_to_completion drives the asynchronous handler until it yields its response.
  http::Response send(testing::TestRequest& made) {
    return run_to_completion(handle_request(state_, listening_, std::move(made.request)));
  }
  http::Response send(std::string method, std::string path) {
    auto made = make_request(std::move(method), std::move(path));
    return send(made);
  }

  // The no-Origin CORS form: allow-origin "*" plus the fixed Vary. The ASSERT_NE checks guard the
  // dereferences, but they return only from this helper, not from the calling test.
  static void expect_cors(const http::Response& r) {
    ASSERT_NE(r.headers.find("access-control-allow-origin"), nullptr);
    EXPECT_EQ(*r.headers.find("access-control-allow-origin"), "*");
    ASSERT_NE(r.headers.find("vary"), nullptr);
    EXPECT_EQ(*r.headers.find("vary"), kVary);
  }

  // The same object is shared with the cloned state, so tests can queue answers before sending and
  // read sent() afterwards.
  std::shared_ptr<testing::ScriptedClient> client_ = std::make_shared<testing::ScriptedClient>();
  std::shared_ptr<const core::AppState> state_;
  SocketAddress listening_;  // the default 127.0.0.1:8080
};

// OPTIONS is left out because the CORS layer answers it before routing, as a later test shows.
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

// Paths match exactly, so trailing slashes, a different case, a bare prefix or an extra segment
// all give 404. Each 404 still carries CORS headers.
TEST_F(RouterTest, OtherPathsAnswer404WithEmptyBodyAndCors) {
  for (const char* path : {"/", "/health/", "/v1/models/", "/HEALTH", "/v1", "/v1/chat/completions/x"}) {
    const http::Response r = send("GET", path);
    EXPECT_EQ(r.status, 404u) << path;
    EXPECT_EQ(body_text(r), "") << path;
    expect_cors(r);
  }
}

// The body chunk is there only to show it is never pulled. pulls staying at 0 proves the preflight
// answer is produced without reading the body, on known and unknown paths alike.
TEST_F(RouterTest, OptionsIsAnsweredByTheCorsLayerOnEveryPath) {
  for (const char* path : {"/stats", "/v1/chat/completions", "/nowhere"}) {
    auto made = make_request("OPTIONS", path, {}, {net::BodyChunk{"not read"}});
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

// The body "{" fails JSON parsing, and requests_processed stays at 0. Compare the piecewise test,
// where a forwarded request raises it to 1.
TEST_F(RouterTest, CountersAreNotTouchedByRefusedBodies) {
  auto made = make_request("POST", "/v1/chat/completions", {{"content-type", "application/json"}},
                           {net::BodyChunk{"{"}});
  send(made);
  EXPECT_EQ(state_->requests_processed->read([](std::uint64_t n) { return n; }), 0u);
}

// One chat refusal row: the request headers, the body pieces the reader pulls, and the expected
// status.
struct BodyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::deque<net::BodyPiece> body;
  unsigned status;
  std::string text;  // the whole body, or its start when it ends in "*"
};

void PrintTo(const BodyCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ChatBodyTest : public RouterTest, public ::testing::WithParamInterface<BodyCase> {};

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

// Passes every body check, so the outcome depends only on what the scripted client does.
testing::TestRequest make_request_with_chat() {
  return make_request("POST", "/v1/chat/completions", kJson, {net::BodyChunk{std::string(kMinimalChat)}});
}

// Splits text into chunks of piece bytes, and the last chunk may be shorter. Example: "abcdefg"
// with piece 3 gives "abc", "def", "g". Empty text gives no pieces.
std::deque<net::BodyPiece> in_pieces(std::string_view text, std::size_t piece) {
  std::deque<net::BodyPiece> pieces;
  for (std::size_t at = 0; at < text.size(); at += piece)
    pieces.push_back(net::BodyChunk{std::string(text.substr(at, piece))});
  return pieces;
}

// Refusals come back as plain text, not in the JSON error form used for upstream failures. A
// trailing "*" in the expected text makes the check a prefix match, for messages whose tail comes
// from the parser.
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

// 415 for a missing or different content type (text/json is refused). 400 when the body can't be
// received or parsed, and an empty body counts as a parse failure. 422 when the JSON parses but
// lacks a required field.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ChatBodyTest,
    ::testing::Values(
        BodyCase{"NoContentType",
                 {},
                 {net::BodyChunk{std::string(kMinimalChat)}},
                 415,
                 "Expected request with `Content-Type: application/json`"},
        BodyCase{"TextJson",
                 {{"content-type", "text/json"}},
                 {net::BodyChunk{std::string(kMinimalChat)}},
                 415,
                 "Expected request with `Content-Type: application/json`"},
        BodyCase{"ReceiveFailure",
                 kJson,
                 {net::BodyChunk{"{"}, net::BodyError{"connection reset"}},
                 400,
                 "Failed to buffer the request body: connection reset"},
        BodyCase{"MalformedJson",
                 kJson,
                 {net::BodyChunk{"{"}},
                 400,
                 "Failed to parse the request body as JSON: *"},
        BodyCase{"EmptyBody", kJson, {}, 400, "Failed to parse the request body as JSON: *"},
        BodyCase{"MissingField",
                 kJson,
                 {net::BodyChunk{R"({"model":"m"})"}},
                 422,
                 "Failed to deserialize the JSON body into the target type: missing field `messages`*"}),
    [](const auto& info) { return info.param.name; });

// The content-type check accepts a +json subtype with parameters. The body arrives in 3-byte
// pieces and is reassembled and forwarded unchanged. The upstream's "{}" comes back as
// application/json, and the request is counted once.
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

// No answer is queued, so the client call fails. The failure becomes a 502 in the JSON error form,
// with code UPSTREAM_ERROR and the client's message nested inside.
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

// A GET without a content type is refused with 415 while pulls stays at 0. So the content-type
// check runs before any body read, whatever the method.
TEST_F(RouterTest, ContentTypeIsTestedBeforeAnyByteIsRead) {
  auto made = make_request("GET", "/v1/chat/completions", {}, {net::BodyChunk{std::string(kMinimalChat)}});
  EXPECT_EQ(send(made).status, 415u);
  EXPECT_EQ(*made.pulls, 0);
}

// The limit is 2,097,152 bytes (2 MiB), fed in 65,536-byte pieces, which makes 32 pieces. At
// exactly the limit the body is accepted and forwarded. One extra byte gives 413 with the
// buffering message.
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

// 100 pieces of 1 MiB each. Reading stops as soon as the running total passes 2 MiB, instead of
// buffering all 100 MiB.
TEST_F(RouterTest, LimitStopsReadingAsThePiecesArrive) {
  std::deque<net::BodyPiece> endless;
  for (int i = 0; i < 100; ++i) endless.push_back(net::BodyChunk{std::string(1 << 20, ' ')});
  auto made = make_request("POST", "/v1/chat/completions", kJson, std::move(endless));
  EXPECT_EQ(send(made).status, 413u);
  EXPECT_EQ(*made.pulls, 3);  // 1 MiB, 2 MiB, then the piece that goes over
}

// Calls add_cors_headers directly on a response that already holds an allow-origin and a Vary. The
// allow-origin is replaced, leaving exactly one. Vary is appended after the handler's own instead
// of replacing it.
TEST_F(RouterTest, HandlerCorsHeadersAreReplacedAndVaryAdded) {
  http::Response r;
  r.headers.add("access-control-allow-origin", "https://127.0.0.1");
  r.headers.add("vary", "accept");
  add_cors_headers(r, allowed_origin(net::HeaderList{}));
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

// --- Which pages may read the answers, and which hosts are served. ---

constexpr std::string_view kLoopbackPage = "http://localhost:5173";
// A Host that is neither loopback nor the listening address, used to trigger the host check.
constexpr std::string_view kRebound = "rebound.example:8080";

// Matches names ignoring ASCII case, so copies of a header written in different cases are all
// counted.
std::size_t count_of(const http::Response& r, std::string_view name) {
  std::size_t n = 0;
  for (const auto& h : r.headers) n += text::equals_ignoring_ascii_case(h.name, name) ? 1 : 0;
  return n;
}

struct OriginRequest {
  std::string name;
  std::string method;
  std::string path;
  unsigned status;
};

void PrintTo(const OriginRequest& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

// Each origin test runs on several paths, so the origin rule is checked on success, 404 and
// refusal answers alike.
class OriginAnswerTest : public RouterTest, public ::testing::WithParamInterface<OriginRequest> {
 protected:
  http::Response send_with(std::vector<std::pair<std::string, std::string>> headers) {
    auto made = make_request(GetParam().method, GetParam().path, std::move(headers));
    return send(made);
  }
};

// A loopback Origin replaces "*" with the origin itself, which appears exactly once.
TEST_P(OriginAnswerTest, LoopbackOriginIsAllowedAsSent) {
  const http::Response r = send_with({{"Origin", std::string(kLoopbackPage)}});
  EXPECT_EQ(r.status, GetParam().status);
  ASSERT_EQ(count_of(r, "access-control-allow-origin"), 1u);
  EXPECT_EQ(*r.headers.find("access-control-allow-origin"), kLoopbackPage);
  EXPECT_EQ(*r.headers.find("vary"), kVary);
}

// A foreign origin, "null", a localhost-prefixed name and an origin with a trailing slash all get
// no allow-origin at all. The status and Vary stay the same.
TEST_P(OriginAnswerTest, ForeignOriginIsAnsweredWithoutAllowOrigin) {
  for (const char* origin :
       {"https://attacker.example", "null", "http://localhost.attacker.example", "http://127.0.0.1:3000/"}) {
    const http::Response r = send_with({{"origin", origin}});
    EXPECT_EQ(r.status, GetParam().status) << origin;
    EXPECT_EQ(count_of(r, "access-control-allow-origin"), 0u) << origin;
    ASSERT_NE(r.headers.find("vary"), nullptr);
    EXPECT_EQ(*r.headers.find("vary"), kVary);
  }
}

TEST_P(OriginAnswerTest, NoOriginIsAnsweredAsAlways) { expect_cors(send_with({})); }

// Models is sent with POST, which shows /v1/models answers that method too. ChatBodyRefused is a
// 415, because these requests carry no content type.
INSTANTIATE_TEST_SUITE_P(Paths, OriginAnswerTest,
                         ::testing::Values(OriginRequest{"Health", "GET", "/health", 200},
                                           OriginRequest{"Stats", "GET", "/stats", 200},
                                           OriginRequest{"Models", "POST", "/v1/models", 200},
                                           OriginRequest{"NotFound", "GET", "/nowhere", 404},
                                           OriginRequest{"ChatBodyRefused", "POST", "/v1/chat/completions",
                                                         415}),
                         [](const auto& info) { return info.param.name; });

// The preflight echoes the loopback origin and lists the allowed methods and headers. The body is
// never read.
TEST_F(RouterTest, PreflightFromALoopbackOriginAllowsIt) {
  auto made = make_request("OPTIONS", "/v1/chat/completions",
                           {{"Origin", "http://127.0.0.1:3000"}, {"Access-Control-Request-Method", "POST"}},
                           {net::BodyChunk{"not read"}});
  const http::Response r = send(made);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(body_text(r), "");
  EXPECT_EQ(*r.headers.find("access-control-allow-origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(*r.headers.find("access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(*r.headers.find("access-control-allow-headers"), "*");
  EXPECT_EQ(*r.headers.find("vary"), kVary);
  EXPECT_EQ(*made.pulls, 0);
}

// For a foreign origin, Vary is the only header on the preflight answer: no allow-origin,
// allow-methods or allow-headers, on any path.
TEST_F(RouterTest, PreflightFromAForeignOriginCarriesOnlyVary) {
  for (const char* path : {"/v1/chat/completions", "/stats", "/nowhere"}) {
    auto made = make_request(
        "OPTIONS", path, {{"Origin", "https://attacker.example"}, {"Access-Control-Request-Method", "POST"}},
        {net::BodyChunk{"not read"}});
    const http::Response r = send(made);
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_EQ(body_text(r), "") << path;
    ASSERT_EQ(r.headers.size(), 1u) << path;
    EXPECT_EQ(*r.headers.find("vary"), kVary);
    EXPECT_EQ(*made.pulls, 0) << path;
  }
}

// nullopt removes a handler's allow-origin even when its name is written in another case, and Vary
// is still added.
TEST_F(RouterTest, HandlerAllowOriginIsDroppedForAForeignOrigin) {
  http::Response r;
  r.headers.add("Access-Control-Allow-Origin", "*");
  add_cors_headers(r, std::nullopt);
  EXPECT_EQ(count_of(r, "access-control-allow-origin"), 0u);
  EXPECT_EQ(*r.headers.find("vary"), kVary);
}

// The host refusal form: 403, the kHostRefusal text as plain UTF-8 text, and the fixed Vary.
void expect_host_refusal(const http::Response& r) {
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(body_text(r), kHostRefusal);
  ASSERT_NE(r.headers.find("content-type"), nullptr);
  EXPECT_EQ(*r.headers.find("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(*r.headers.find("vary"), kVary);
}

// Every method and path, OPTIONS included, is refused before the body is read. No upstream call is
// made and nothing is counted.
TEST_F(RouterTest, ForeignHostIsRefusedBeforeAnyHandler) {
  for (const char* method : {"GET", "POST", "OPTIONS"}) {
    for (const char* path : {"/v1/chat/completions", "/stats", "/health", "/nowhere"}) {
      auto made = make_request(method, path, {{"Host", std::string(kRebound)}, kJson[0]},
                               {net::BodyChunk{std::string(kMinimalChat)}});
      const http::Response r = send(made);
      SCOPED_TRACE(std::string(method) + " " + path);
      expect_host_refusal(r);
      expect_cors(r);  // no Origin: any, as on every answer
      EXPECT_EQ(*made.pulls, 0);
    }
  }
  EXPECT_TRUE(client_->sent().empty());
  EXPECT_EQ(state_->requests_processed->read([](std::uint64_t n) { return n; }), 0u);
}

// The refusal still passes through the origin rule. The foreign page's Origin gets no
// allow-origin, while the loopback page's Origin is echoed even though its Host was refused.
TEST_F(RouterTest, HostRefusalFollowsTheOriginRule) {
  auto rebound_page = make_request(
      "GET", "/stats", {{"Host", std::string(kRebound)}, {"Origin", "http://rebound.example:8080"}});
  const http::Response foreign = send(rebound_page);
  expect_host_refusal(foreign);
  EXPECT_EQ(count_of(foreign, "access-control-allow-origin"), 0u);

  auto loopback_page = make_request(
      "GET", "/stats", {{"Host", std::string(kRebound)}, {"Origin", std::string(kLoopbackPage)}});
  const http::Response loopback = send(loopback_page);
  expect_host_refusal(loopback);
  EXPECT_EQ(*loopback.headers.find("access-control-allow-origin"), kLoopbackPage);
}

TEST_F(RouterTest, LoopbackHostsAndTheListeningAddressAreServed) {
  for (const char* host :
       {"localhost:8080", "LOCALHOST", "127.0.0.1:8080", "127.0.0.1", "127.9.9.9:1", "[::1]:8080"}) {
    auto made = make_request("GET", "/health", {{"host", host}});
    const http::Response r = send(made);
    EXPECT_EQ(r.status, 200u) << host;
    EXPECT_EQ(body_text(r), kHealthBody) << host;
  }
}

// An HTTP/2 authority set on the request is checked like Host: a foreign one is refused and a
// loopback one is served.
TEST_F(RouterTest, Http2AuthorityIsHeldToTheSameRule) {
  auto rebound = make_request("GET", "/health");
  rebound.request.authority = std::string(kRebound);
  expect_host_refusal(send(rebound));

  auto loopback = make_request("GET", "/health");
  loopback.request.authority = "127.0.0.1:8080";
  EXPECT_EQ(send(loopback).status, 200u);
}

TEST_F(RouterTest, AnyHostIsServedWhenNotListeningOnLoopback) {
  listening_ = *parse_socket_address("0.0.0.0:8080");
  auto made = make_request("GET", "/health", {{"Host", std::string(kRebound)}});
  made.request.authority = "rebound.example";
  const http::Response r = send(made);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(body_text(r), kHealthBody);
  expect_cors(r);
}

}  // namespace
}  // namespace lorvanta::server

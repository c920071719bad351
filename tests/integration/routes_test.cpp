// The four paths, CORS and 404 over HTTP/1.1 and HTTP/2 against the real binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "integration/http_calls.hpp"
#include "integration/running_service.hpp"
#include "support/loopback_socket.hpp"

namespace lorvanta::integration {
namespace {

// Vary value expected on every answer, whether or not the origin is allowed.
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";
// Exact /health body, compared byte for byte, so key order and spacing count.
constexpr const char* kHealth = R"({"service":"lorvanta","status":"healthy","version":"0.1.0"})";

// local-model is also listed under "first", yet the model list must name it once, as the local
// one; the llm endpoint is only compared as text in the /stats report.
const char* kUpstreams = R"(llm:
  model: "local-model"
  endpoint: "http://127.0.0.1:9/v1/chat/completions"
upstreams:
  - name: "first"
    url: "https://127.0.0.1/v1"
    api_key: "secret"
    models: ["x", "local-model"]
  - name: "second"
    url: "https://127.0.0.1/v2"
    models: ["y"]
)";

class RoutesTest : public ::testing::TestWithParam<Protocol> {
 protected:
  // One service for the suite, started by the first test; a service that does
  // not come up fails every test rather than skipping them.
  void SetUp() override {
    // service_ is static, so later tests reuse the same process; if it never came up, each test
    // fails here and prints the service's stderr.
    if (!service_) service_ = std::make_unique<RunningService>(kUpstreams);
    ASSERT_TRUE(service_->ready()) << service_->process->err();
  }
  static void TearDownTestSuite() { service_.reset(); }

  HttpAnswer call(HttpCall c) {
    HttpAnswer answer = http_call(GetParam(), service_->port, c);
    EXPECT_EQ(answer.error, "");
    // Also checks that the requested protocol was spoken rather than a fallback.
    EXPECT_EQ(answer.version, GetParam() == Protocol::http1 ? 11 : 20);
    return answer;
  }
  HttpAnswer call(const std::string& method, const std::string& path) {
    return call(HttpCall{method, path, {}, std::nullopt});
  }

  // With no Origin sent, the service answers "*"; std::nullopt means no allow-origin header at
  // all.
  static void expect_cors(const HttpAnswer& answer, std::optional<std::string> origin = "*") {
    EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
    EXPECT_EQ(answer.header("vary"), kVary);
  }
  std::string port_text() const { return std::to_string(service_->port); }

  static std::unique_ptr<RunningService> service_;
};

std::unique_ptr<RunningService> RoutesTest::service_;

TEST_P(RoutesTest, HealthAnswersEveryMethodWithTheFixedReport) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    const HttpAnswer answer = call(method, "/health");
    EXPECT_EQ(answer.status, 200) << method;
    EXPECT_EQ(answer.body, kHealth) << method;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    expect_cors(answer);
  }
}

// The query string is dropped before routing, so this still reaches /health.
TEST_P(RoutesTest, QueryIsNotPartOfThePath) { EXPECT_EQ(call("GET", "/health?verbose=1").body, kHealth); }

TEST_P(RoutesTest, ModelListNamesEachModelOnceLocalFirst) {
  const HttpAnswer answer = call("GET", "/v1/models");
  EXPECT_EQ(answer.status, 200);
  // Order is the local model first, then each upstream's models in config order, with the same
  // created value for every entry.
  EXPECT_EQ(
      answer.body,
      R"({"data":[{"created":1700000000,"id":"local-model","object":"model","owned_by":"lorvanta-local"},)"
      R"({"created":1700000000,"id":"x","object":"model","owned_by":"first"},)"
      R"({"created":1700000000,"id":"y","object":"model","owned_by":"second"}],"object":"list"})");
  expect_cors(answer);
}

TEST_P(RoutesTest, StatsReportStartsAtZeroAndHidesKeys) {
  const HttpAnswer answer = call("GET", "/stats");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // The configured api key text must appear nowhere in the report.
  EXPECT_EQ(answer.body.find("secret"), std::string::npos);
  const auto report = nlohmann::json::parse(answer.body);
  EXPECT_EQ(report["requests_processed"], 0);
  EXPECT_EQ(report["per_model"], nlohmann::json::object());
  EXPECT_EQ(report["local_llm"], "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(report["upstreams"][0]["has_api_key"], true);
  EXPECT_EQ(report["upstreams"][1]["has_api_key"], false);
  EXPECT_EQ(report["upstreams"][1]["user_agent"], nullptr);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so this list checks which keys exist, not the order
  // they were sent in; the starts_with check on the raw body below covers the order.
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"image_pipeline_enabled", "llm", "local", "local_llm",
                                            "per_model", "remote", "requests_processed",
                                            "tool_execution_enabled", "upstream", "upstreams"}));
  // The body is compact and already in that order.
  EXPECT_TRUE(answer.body.starts_with(R"({"image_pipeline_enabled":)")) << answer.body;
  expect_cors(answer);
}

// A trailing slash or a change of case makes a different path, which gets 404.
TEST_P(RoutesTest, UnknownPathsAnswer404WithEmptyBody) {
  for (const char* path : {"/", "/health/", "/v1/models/", "/Health", "/v1/chat/completions/"}) {
    const HttpAnswer answer = call("GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, "") << path;
    expect_cors(answer);
  }
}

TEST_P(RoutesTest, OptionsIsAnsweredByCorsOnAnyPath) {
  for (const char* path : {"/stats", "/nowhere", "/v1/chat/completions"}) {
    const HttpAnswer answer =
        call(HttpCall{"OPTIONS",
                      path,
                      {"Origin: http://127.0.0.1:3000", "Access-Control-Request-Method: POST"},
                      std::nullopt});
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_EQ(answer.body, "") << path;
    expect_cors(answer, "http://127.0.0.1:3000");  // a loopback page: its origin is allowed
    EXPECT_EQ(answer.header("access-control-allow-methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(answer.header("access-control-allow-headers"), "*");
  }
}

TEST_P(RoutesTest, LoopbackPageReadsTheAnswersUnderItsOwnOrigin) {
  for (const char* origin : {"http://localhost:5173", "https://[::1]", "http://127.0.0.1:8000"}) {
    // The body member is left at its default, so no body is sent.
    const HttpAnswer answer = call(HttpCall{"GET", "/stats", {std::string("Origin: ") + origin}});
    EXPECT_EQ(answer.status, 200) << origin;
    // A count of 1 rules out a second allow-origin value, such as "*", sent beside the echoed
    // origin.
    EXPECT_EQ(answer.count("access-control-allow-origin"), 1u) << origin;
    expect_cors(answer, origin);
  }
}

TEST_P(RoutesTest, ForeignPageGetsNoAllowOrigin) {
  const std::string origin = "Origin: https://attacker.example";
  const HttpAnswer stats = call(HttpCall{"GET", "/stats", {origin}});
  EXPECT_EQ(stats.status, 200);
  // No allow-origin for a non-loopback page, while Vary is still expected.
  expect_cors(stats, std::nullopt);

  const HttpAnswer preflight =
      call(HttpCall{"OPTIONS", "/v1/chat/completions", {origin, "Access-Control-Request-Method: POST"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  expect_cors(preflight, std::nullopt);
  // The preflight still answers 200 with an empty body, but names no allowed methods or headers.
  EXPECT_EQ(preflight.header("access-control-allow-methods"), std::nullopt);
  EXPECT_EQ(preflight.header("access-control-allow-headers"), std::nullopt);
}

// A page on a name re-bound to 127.0.0.1 sends that name as its Host (over
// HTTP/2 as :authority); the name is only text here, never looked up.
TEST_P(RoutesTest, ReboundNameIsRefused) {
  const std::string host = "Host: rebound.example:" + port_text();
  for (const char* method : {"GET", "OPTIONS"}) {
    const HttpAnswer answer =
        call(HttpCall{method, "/stats", {host, "Origin: http://rebound.example:" + port_text()}});
    EXPECT_EQ(answer.status, 403) << method;
    EXPECT_EQ(answer.body,
              "Host not allowed: the service listens on loopback and answers loopback names only")
        << method;
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8") << method;
    expect_cors(answer, std::nullopt);
  }
  // A non-loopback address as Host is refused too; with no Origin sent, allow-origin is still "*".
  const HttpAnswer address = call(HttpCall{"GET", "/health", {"Host: 192.0.2.1:" + port_text()}});
  EXPECT_EQ(address.status, 403);
  expect_cors(address);
}

TEST_P(RoutesTest, LoopbackHostsAreServed) {
  // Host names are matched regardless of case, with or without a port, and the IPv6 loopback in
  // brackets counts.
  const std::vector<std::string> hosts{"localhost:" + port_text(), "LocalHost", "127.0.0.1",
                                       "[::1]:" + port_text()};
  for (const std::string& host : hosts) {
    const HttpAnswer answer = call(HttpCall{"GET", "/health", {"Host: " + host}});
    EXPECT_EQ(answer.status, 200) << host;
    EXPECT_EQ(answer.body, kHealth) << host;
  }
}

// Every TEST_P above runs once for each protocol in kBothProtocols, with rows named by
// ProtocolRowName.
INSTANTIATE_TEST_SUITE_P(Protocols, RoutesTest, ::testing::ValuesIn(kBothProtocols), ProtocolRowName());

// HTTP/1.0 may leave out Host; no browser does, so such a request is served.
TEST(RoutesWithoutHost, Http10RequestNamingNoHostIsServed) {
  // A plain TEST, so it starts its own service process instead of the suite's shared one.
  RunningService service(kUpstreams);
  ASSERT_TRUE(service.ready()) << service.process->err();
  // A raw socket, since the curl client always sends a Host header.
  testing::LoopbackSocket socket(service.port);
  socket.send("GET /health HTTP/1.0\r\n\r\n");
  std::string answer;
  std::string piece(4096, '\0');
  // Reads until the server closes the connection or a read times out, keeping whatever arrived
  // before either.
  for (;;) {
    const auto read = socket.read_some(boost::asio::buffer(piece));
    answer.append(piece.data(), read.size);
    if (read.error || read.timed_out) break;
  }
  // The status line may come back as HTTP/1.0 or HTTP/1.1; both are accepted.
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n") || answer.starts_with("HTTP/1.1 200 OK\r\n"))
      << answer;
  EXPECT_TRUE(answer.ends_with(kHealth)) << answer;
}

}  // namespace
}  // namespace lorvanta::integration

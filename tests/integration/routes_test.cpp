// The four paths, CORS and 404 over HTTP/1.1 and HTTP/2 against the real binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integration/http_calls.hpp"
#include "integration/running_service.hpp"

namespace lorvanta::integration {
namespace {

constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr const char* kHealth = R"({"service":"lorvanta","status":"healthy","version":"0.1.0"})";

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
    if (!service_) service_ = std::make_unique<RunningService>(kUpstreams);
    ASSERT_TRUE(service_->ready()) << service_->process->err();
  }
  static void TearDownTestSuite() { service_.reset(); }

  HttpAnswer call(HttpCall c) {
    HttpAnswer answer = http_call(GetParam(), service_->port, c);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.version, GetParam() == Protocol::http1 ? 11 : 20);
    return answer;
  }
  HttpAnswer call(const std::string& method, const std::string& path) {
    return call(HttpCall{method, path, {}, std::nullopt});
  }

  static void expect_cors(const HttpAnswer& answer) {
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
    EXPECT_EQ(answer.header("vary"), kVary);
  }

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

TEST_P(RoutesTest, QueryIsNotPartOfThePath) { EXPECT_EQ(call("GET", "/health?verbose=1").body, kHealth); }

TEST_P(RoutesTest, ModelListNamesEachModelOnceLocalFirst) {
  const HttpAnswer answer = call("GET", "/v1/models");
  EXPECT_EQ(answer.status, 200);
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
  EXPECT_EQ(answer.body.find("secret"), std::string::npos);
  const auto report = nlohmann::json::parse(answer.body);
  EXPECT_EQ(report["requests_processed"], 0);
  EXPECT_EQ(report["per_model"], nlohmann::json::object());
  EXPECT_EQ(report["local_llm"], "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(report["upstreams"][0]["has_api_key"], true);
  EXPECT_EQ(report["upstreams"][1]["has_api_key"], false);
  EXPECT_EQ(report["upstreams"][1]["user_agent"], nullptr);
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"image_pipeline_enabled", "llm", "local", "local_llm",
                                            "per_model", "remote", "requests_processed",
                                            "tool_execution_enabled", "upstream", "upstreams"}));
  // The body is compact and already in that order.
  EXPECT_TRUE(answer.body.starts_with(R"({"image_pipeline_enabled":)")) << answer.body;
  expect_cors(answer);
}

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
    expect_cors(answer);
    EXPECT_EQ(answer.header("access-control-allow-methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(answer.header("access-control-allow-headers"), "*");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RoutesTest, ::testing::ValuesIn(kBothProtocols), ProtocolRowName());

}  // namespace
}  // namespace lorvanta::integration

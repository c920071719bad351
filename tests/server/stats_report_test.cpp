#include "server/stats_report.hpp"

#include <gtest/gtest.h>

#include "server/core/json_answer.hpp"

namespace lorvanta::server {
namespace {

TEST(StatsReport, FreshStateReportsZerosAndSettingsInSortedOrder) {
  config::Config config;
  config.llm.endpoint = "http://127.0.0.1:8081/v1/chat/completions";
  config.server.upstream_url = "https://127.0.0.1/v1";
  config.image_pipeline.enabled = false;
  config.tool_execution.enabled = true;
  EXPECT_EQ(core::compact_json(stats_report(core::ProxyStats{}, 0, config)),
            R"({"image_pipeline_enabled":false,)"
            R"("llm":{"input_tokens":0,"output_tokens":0,"requests":0,"stream_input_tokens":0,)"
            R"("stream_output_tokens":0,"stream_requests":0,"total_tokens":0},)"
            R"("local":{"input_tokens_estimated":0,"requests":0},)"
            R"("local_llm":"http://127.0.0.1:8081/v1/chat/completions",)"
            R"("per_model":{},)"
            R"("remote":{"bypass_requests":0,"input_tokens":0,"output_tokens":0,"requests":0,)"
            R"("stream_input_tokens":0,"stream_mid_errors":0,"stream_output_tokens":0,"stream_requests":0,)"
            R"("total_input_tokens":0,"total_output_tokens":0,"total_tokens":0},)"
            R"("requests_processed":0,"tool_execution_enabled":true,"upstream":"https://127.0.0.1/v1",)"
            R"("upstreams":[]})");
}

TEST(StatsReport, SumsAndPerModelEntriesSortedByteWise) {
  core::ProxyStats stats;
  stats.llm_input_tokens = 10;
  stats.llm_output_tokens = 5;
  stats.llm_stream_input_tokens = 1;
  stats.llm_stream_output_tokens = 2;
  stats.remote_input_tokens = 3;
  stats.remote_stream_input_tokens = 4;
  stats.remote_output_tokens = 6;
  stats.remote_stream_output_tokens = 7;
  stats.per_model["m"] = {1, 10, 5, 0};
  stats.per_model["M"] = {0, 0, 0, 2};
  const nlohmann::json report = stats_report(stats, 9, config::Config{});
  EXPECT_EQ(report["llm"]["total_tokens"], 18);
  EXPECT_EQ(report["remote"]["total_input_tokens"], 7);
  EXPECT_EQ(report["remote"]["total_output_tokens"], 13);
  EXPECT_EQ(report["remote"]["total_tokens"], 20);
  EXPECT_EQ(report["requests_processed"], 9);
  EXPECT_EQ(
      core::compact_json(report["per_model"]),
      R"({"M":{"input_tokens":0,"output_tokens":0,"requests":0,"stream_requests":2,"total_tokens":0},)"
      R"("m":{"input_tokens":10,"output_tokens":5,"requests":1,"stream_requests":0,"total_tokens":15}})");
}

TEST(StatsReport, SumsWrapOnOverflow) {
  core::ProxyStats stats;
  stats.per_model["m"] = {0, UINT64_MAX, 2, 0};
  EXPECT_EQ(stats_report(stats, 0, config::Config{})["per_model"]["m"]["total_tokens"], 1);
}

TEST(StatsReport, UpstreamsWithoutTheirKeys) {
  config::Config config;
  config::UpstreamConfig with_empty_key{"a", "https://127.0.0.1/a", std::string(), std::nullopt, {"x", "y"}};
  config::UpstreamConfig without_key{"b", "https://127.0.0.1/b", std::nullopt, std::string("agent/1"), {}};
  config.upstreams = {with_empty_key, without_key};
  EXPECT_EQ(
      core::compact_json(stats_report(core::ProxyStats{}, 0, config)["upstreams"]),
      R"([{"has_api_key":true,"models":["x","y"],"name":"a","url":"https://127.0.0.1/a","user_agent":null},)"
      R"({"has_api_key":false,"models":[],"name":"b","url":"https://127.0.0.1/b","user_agent":"agent/1"}])");
}

TEST(StatsReport, UrlsWithoutTheirUserInformation) {
  config::Config config;
  config.llm.endpoint = "http://llm:secret@127.0.0.1:8081/v1/chat/completions";
  config.server.upstream_url = "https://user:pw@127.0.0.1/v1";
  config.upstreams = {{"a", "https://key@127.0.0.1:8443/a", std::nullopt, std::nullopt, {}},
                      {"b", "https://127.0.0.1/b?who=me@here", std::nullopt, std::nullopt, {}}};
  const nlohmann::json report = stats_report(core::ProxyStats{}, 0, config);
  EXPECT_EQ(report["local_llm"], "http://127.0.0.1:8081/v1/chat/completions");
  EXPECT_EQ(report["upstream"], "https://127.0.0.1/v1");
  EXPECT_EQ(report["upstreams"][0]["url"], "https://127.0.0.1:8443/a");
  // An "@" after the authority is no user information.
  EXPECT_EQ(report["upstreams"][1]["url"], "https://127.0.0.1/b?who=me@here");
}

}  // namespace
}  // namespace lorvanta::server

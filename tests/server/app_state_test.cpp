/*
 * Tests how ProxyServer::create turns a configuration into a server state, and how that state
 * clones. create refuses a bind address it cannot parse and keeps the configuration in both the
 * state and its pipeline. It starts the counter at zero and the statistics empty, and builds a
 * shared HTTP client and a separate LLM client, each with its own time limits. A clone shares the
 * counter, the statistics and the shared client, but has its own LLM client.
 */
#include "server/core/app_state.hpp"

#include <gtest/gtest.h>

#include "client/curl_http_client.hpp"
#include "server/proxy_server.hpp"
#include "support/test_runtime.hpp"

namespace lorvanta::server {
namespace {

TEST(ProxyServerCreate, RefusesABindAddressThatDoesNotParse) {
  config::Config config;
  // A host name is refused: the bind must be a literal address and port.
  config.server.bind = "localhost:8080";
  auto server = ProxyServer::create(config, testing::shared_runtime());
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().debug_string(),
            R"(Config(Validation("Invalid bind address: invalid socket address syntax")))");
}

TEST(ProxyServerCreate, KeepsTheConfigurationAndTheAddress) {
  config::Config config;
  config.server.bind = "[::1]:0";
  config.llm.model = "local-model";
  auto server = ProxyServer::create(config, testing::shared_runtime());
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->state.config, config);
  EXPECT_EQ(server->state.pipeline.config(), config);
  EXPECT_EQ(socket_address_text(server->bind_addr), "[::1]:0");
  // read runs the function on the guarded value and returns its result.
  EXPECT_EQ(server->state.requests_processed->read([](std::uint64_t n) { return n; }), 0u);
  EXPECT_TRUE(server->state.stats->read([](const core::ProxyStats& s) { return s.per_model.empty(); }));
}

// The settings an HTTP client of the state was built with; none when it is not libcurl's.
std::optional<client::ClientSettings> settings_of(const std::shared_ptr<client::HttpClient>& http) {
  auto curl = std::dynamic_pointer_cast<client::CurlHttpClient>(http);
  // Any other client type gives nullopt, so the ASSERT below fails instead of dereferencing
  // nothing.
  if (!curl) return std::nullopt;
  return curl->settings();
}

TEST(ProxyServerCreate, GivesEachClientItsOwnTimeLimit) {
  using std::chrono::seconds;
  config::Config config;
  config.server.upstream_timeout_secs = 45;
  config.llm.timeout_secs = 77;
  auto server = ProxyServer::create(config, testing::shared_runtime());
  ASSERT_TRUE(server.has_value());

  const auto shared = settings_of(server->state.http_client);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->whole_exchange_timeout, seconds(45));
  // Only the whole-exchange limit comes from this configuration; the other three are 10, 30 and 15
  // seconds.
  EXPECT_EQ(shared->connect_timeout, seconds(10));
  EXPECT_EQ(shared->idle_max_age, seconds(30));
  EXPECT_EQ(shared->tcp_keepalive, seconds(15));

  const auto llm = settings_of(server->state.pipeline.llm().client());
  ASSERT_TRUE(llm.has_value());
  EXPECT_EQ(llm->whole_exchange_timeout, seconds(77));
  // These limits are optional, and the LLM client sets none of them.
  EXPECT_FALSE(llm->connect_timeout || llm->idle_max_age || llm->tcp_keepalive);
}

TEST(AppStateClone, SharesCounterAndStatistics) {
  auto server = ProxyServer::create(config::Config{}, testing::shared_runtime());
  ASSERT_TRUE(server.has_value());
  const core::AppState copy = server->state.clone();
  EXPECT_EQ(copy.requests_processed, server->state.requests_processed);
  EXPECT_EQ(copy.stats, server->state.stats);
  EXPECT_EQ(copy.http_client, server->state.http_client);
  EXPECT_NE(copy.pipeline.llm().client(), server->state.pipeline.llm().client());
  // The original sees the increment made through the copy, so both hold one counter.
  copy.requests_processed->write([](std::uint64_t& n) { ++n; });
  EXPECT_EQ(server->state.requests_processed->read([](std::uint64_t n) { return n; }), 1u);
  EXPECT_EQ(copy.config, server->state.config);
}

}  // namespace
}  // namespace lorvanta::server

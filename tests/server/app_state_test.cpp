#include "server/core/app_state.hpp"

#include <gtest/gtest.h>

#include "server/proxy_server.hpp"
#include "support/test_runtime.hpp"

namespace lorvanta::server {
namespace {

TEST(ProxyServerCreate, RefusesABindAddressThatDoesNotParse) {
  config::Config config;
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
  EXPECT_EQ(server->state.requests_processed->read([](std::uint64_t n) { return n; }), 0u);
  EXPECT_TRUE(server->state.stats->read([](const core::ProxyStats& s) { return s.per_model.empty(); }));
}

TEST(AppStateClone, SharesCounterAndStatistics) {
  auto server = ProxyServer::create(config::Config{}, testing::shared_runtime());
  ASSERT_TRUE(server.has_value());
  const core::AppState copy = server->state.clone();
  EXPECT_EQ(copy.requests_processed, server->state.requests_processed);
  EXPECT_EQ(copy.stats, server->state.stats);
  EXPECT_EQ(copy.http_client, server->state.http_client);
  EXPECT_NE(copy.pipeline.llm().client(), server->state.pipeline.llm().client());
  copy.requests_processed->write([](std::uint64_t& n) { ++n; });
  EXPECT_EQ(server->state.requests_processed->read([](std::uint64_t n) { return n; }), 1u);
  EXPECT_EQ(copy.config, server->state.config);
}

}  // namespace
}  // namespace lorvanta::server

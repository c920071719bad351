#pragma once
// What every handler shares: the configuration, the pipeline, the outgoing HTTP
// client, the request counter and the statistics, each of the last two behind
// its own lock.

#include <cstdint>
#include <memory>

#include "client/http_client.hpp"
#include "config/config.hpp"
#include "server/core/locked.hpp"
#include "server/core/pipeline.hpp"
#include "server/core/proxy_stats.hpp"

namespace lorvanta::core {

struct AppState {
  config::Config config;
  Pipeline pipeline;
  // The one outgoing HTTP client, for the local LLM and the upstreams alike;
  // every copy of the state shares it and its connection pool.
  std::shared_ptr<client::HttpClient> http_client;
  std::shared_ptr<Locked<std::uint64_t>> requests_processed;
  std::shared_ptr<Locked<ProxyStats>> stats;

  // A copy that shares the client, the counter and the statistics but has a pipeline built
  // anew. Ends the program (status 101) when that pipeline cannot be built.
  AppState clone() const;
};

}  // namespace lorvanta::core

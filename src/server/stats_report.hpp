#pragma once
// /stats: the counters as they stand, the request count and a few settings.

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "server/core/app_state.hpp"
#include "server/core/proxy_stats.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server {

nlohmann::json model_stats_json(const core::ModelStats& stats);
nlohmann::json upstreams_json(const config::UpstreamConfig& upstream);

// The report of `stats` as it stands, with `requests_processed` and the settings.
nlohmann::json stats_report(const core::ProxyStats& stats, std::uint64_t requests_processed,
                            const config::Config& config);

// Reads the counter under its own lock, then builds the report under the
// statistics' read lock.
http::Response get_stats(const core::AppState& state);

}  // namespace lorvanta::server

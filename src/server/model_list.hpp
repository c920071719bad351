#pragma once
// GET /v1/models: the local model first, then each upstream model once, from
// the configuration alone.

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "server/core/app_state.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server {

inline constexpr std::int64_t kModelCreated = 1700000000;

nlohmann::json build_model_list(const config::Config& config);

http::Response list_models(const core::AppState& state);

}  // namespace lorvanta::server

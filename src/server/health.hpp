#pragma once
// /health: a fixed report; it checks nothing.

#include <string_view>

#include "server/http/exchange.hpp"

namespace lorvanta::server {

inline constexpr std::string_view kHealthBody =
    R"({"service":"lorvanta","status":"healthy","version":"0.1.0"})";

http::Response health_check();

}  // namespace lorvanta::server

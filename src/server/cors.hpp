#pragma once
// The CORS layer in front of every path: any origin, any request header, the
// methods GET, POST and OPTIONS. OPTIONS is answered here and reaches no handler.

#include <string_view>

#include "server/http/exchange.hpp"

namespace lorvanta::server {

inline constexpr std::string_view kCorsVary =
    "origin, access-control-request-method, access-control-request-headers";

bool is_preflight(const http::Request& request) noexcept;

// 200, empty body, the four CORS headers.
http::Response preflight_answer();

// access-control-allow-origin "*" in place of any the handler set, and the vary
// value beside any it set.
void add_cors_headers(http::Response& response);

}  // namespace lorvanta::server

#pragma once
// The CORS layer in front of every path: the origin that an answer allows is the
// Origin rule's (origin_rule.hpp); any request header and the methods GET, POST
// and OPTIONS are allowed to it. OPTIONS is answered here and reaches no handler.

#include <optional>
#include <string>
#include <string_view>

#include "server/http/exchange.hpp"

namespace lorvanta::server {

inline constexpr std::string_view kCorsVary =
    "origin, access-control-request-method, access-control-request-headers";

bool is_preflight(const http::Request& request) noexcept;

// 200, empty body and the vary value; when an origin is allowed, also the
// access-control-allow-origin, -methods and -headers.
http::Response preflight_answer(const std::optional<std::string>& allow_origin);

// access-control-allow-origin `allow_origin` in place of any the handler set
// (none at all without one), and the vary value beside any it set.
void add_cors_headers(http::Response& response, const std::optional<std::string>& allow_origin);

}  // namespace lorvanta::server

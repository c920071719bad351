#pragma once
// Which web pages may read the service's answers. A browser names the page's
// origin in the Origin header; only pages served from this machine's loopback
// names are let in, since the service answers with the configured upstream keys.
// Clients that send no Origin (SDKs, curl) are not browsers and see "*".

#include <optional>
#include <string>
#include <string_view>

#include "server/http/exchange.hpp"

namespace lorvanta::server {

// "http://" or "https://", a loopback host (localhost in any case,
// 127.0.0.0/8 in dotted decimal, [::1]) and an optional port; nothing more.
// "null", a path, a trailing slash or user information make it foreign.
bool is_loopback_origin(std::string_view origin);

// The access-control-allow-origin for a request with these headers: "*" without
// an Origin, the Origin exactly as sent when it is a loopback origin, and none
// for any other Origin, or for more than one.
std::optional<std::string> allowed_origin(const net::HeaderList& request_headers);

}  // namespace lorvanta::server

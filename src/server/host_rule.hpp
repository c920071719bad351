#pragma once
// Which host names the service answers to while it listens on loopback. A page
// on a name that its owner re-binds to 127.0.0.1 counts as that name's origin,
// so the Origin rule cannot keep it out; the Host it sends can.

#include <string_view>

#include "server/bind_address.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server {

// 127.0.0.0/8, ::1, or an IPv4-mapped address in 127.0.0.0/8.
bool listens_on_loopback(const SocketAddress& listening) noexcept;

// Whether a request naming `host` (a Host value or an HTTP/2 :authority) is
// served. While listening on loopback: only a loopback host or exactly the
// listening address, with or without a port; an empty or malformed value is
// refused. On any other listening address: every value.
bool host_allowed(std::string_view host, const SocketAddress& listening);

// Every Host header of the request and its :authority must be allowed. A request
// that names no host at all (HTTP/1.0) is served: browsers always send one.
bool request_host_allowed(const http::Request& request, const SocketAddress& listening);

}  // namespace lorvanta::server

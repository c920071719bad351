#pragma once
// The path table; the local-or-remote decision for a chat request is routing/routing_decision.hpp.
//
// The service's four paths behind the CORS layer. Paths match exactly, for
// every method; any other path answers 404 with an empty body. While the service
// listens on loopback, a request naming another host is refused first, with 403.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "server/bind_address.hpp"
#include "server/core/app_state.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server {

// The plain-text body of the 403 for a host that is not served.
inline constexpr std::string_view kHostRefusal =
    "Host not allowed: the service listens on loopback and answers loopback names only";

// One request, served on `listening`, through the host rule, the CORS layer and
// the route table.
boost::asio::awaitable<http::Response> handle_request(std::shared_ptr<const core::AppState> state,
                                                      SocketAddress listening, http::Request request);

// The handler the transport calls for every request on `listening`.
http::Handler make_router(std::shared_ptr<const core::AppState> state, SocketAddress listening);

}  // namespace lorvanta::server

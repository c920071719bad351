#pragma once
// The path table; the local-or-remote decision for a chat request is routing/routing_decision.hpp.
//
// The service's four paths behind the CORS layer. Paths match exactly, for
// every method; any other path answers 404 with an empty body.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "server/app_state.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::server {

// One request through the CORS layer and the route table.
boost::asio::awaitable<http::Response> handle_request(std::shared_ptr<const AppState> state,
                                                      http::Request request);

// The handler the transport calls for every request.
http::Handler make_router(std::shared_ptr<const AppState> state);

}  // namespace lorvanta::server

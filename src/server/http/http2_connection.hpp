#pragma once
// Serves one HTTP/2 connection without TLS, the client having sent the preface:
// every stream is a request whose handler runs as a coroutine of its own.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "server/http/exchange.hpp"
#include "server/http/link.hpp"
#include "server/http/server.hpp"

namespace lorvanta::http {

// `initial` holds bytes already read from the connection (the client preface at least).
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Link> link, std::string initial,
                                         std::shared_ptr<const Handler> handler, ServeOptions options);

}  // namespace lorvanta::http

#pragma once
// Serves one HTTP/1.1 (or 1.0) connection: requests one after another
// (keep-alive, pipelined requests in order), each answered by the handler.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "server/http/exchange.hpp"
#include "server/http/link.hpp"
#include "server/http/server.hpp"

namespace lorvanta::http {

// `initial` holds bytes already read from the connection.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<Link> link, std::string initial,
                                         std::shared_ptr<const Handler> handler, ServeOptions options);

}  // namespace lorvanta::http

#pragma once
// What the benchmark servers share: a listener on 127.0.0.1, serving on it until
// killed, and the service's own /health answer (other paths 404).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>

#include "server/http/exchange.hpp"
#include "server/http/server.hpp"

namespace lorvanta::bench {

// Port 0 takes any free port; the acceptor tells which.
inline std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> listen_on_loopback(
    boost::asio::io_context& context, unsigned short port) {
  namespace asio = boost::asio;
  asio::ip::tcp::acceptor acceptor(context);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

// Serves `handler` on 127.0.0.1:port with `workers` workers (0: one per logical
// processor), saying where on standard output; returns the process's exit status.
template <class Handler>
int serve_on_loopback(unsigned short port, std::size_t workers, Handler handler) {
  auto runtime = http::Runtime::create(workers);
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
    return 101;
  }
  auto acceptor = listen_on_loopback((*runtime)->main_context(), port);
  if (!acceptor) {
    std::fprintf(stderr, "Error: %s\n", acceptor.error().message().c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u with %zu workers\n", acceptor->local_endpoint().port(),
              (*runtime)->worker_count());
  std::fflush(stdout);
  boost::asio::co_spawn((*runtime)->main_context(), http::serve(*acceptor, handler, **runtime),
                        boost::asio::detached);
  (*runtime)->main_context().run();
  return 0;
}

inline boost::asio::awaitable<http::Response> health_answer(http::Request request) {
  http::Response response;
  if (request.path != "/health") {
    response.status = 404;
    co_return response;
  }
  response.headers.add("content-type", "application/json");
  response.body = std::string(R"({"service":"lorvanta","status":"healthy","version":"0.1.0"})");
  co_return response;
}

}  // namespace lorvanta::bench

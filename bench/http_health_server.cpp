// A stand-alone server of a fixed /health answer over the HTTP transport, for
// measuring the transport alone: http_health_server PORT [WORKERS]
// (WORKERS 0 or absent: one per logical processor). Other paths answer 404.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/http/server.hpp"

namespace asio = boost::asio;
using lorvanta::http::Request;
using lorvanta::http::Response;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [WORKERS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const auto workers = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : std::size_t{0};
  auto runtime = lorvanta::http::Runtime::create(workers);
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
    return 101;
  }
  asio::ip::tcp::acceptor acceptor((*runtime)->main_context());
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "Error: %s\n", ec.message().c_str());
    return 1;
  }
  auto handler = [](Request request) -> asio::awaitable<Response> {
    Response response;
    if (request.path != "/health") {
      response.status = 404;
      co_return response;
    }
    response.headers.add("content-type", "application/json");
    response.body = std::string(R"({"service":"lorvanta","status":"healthy","version":"0.1.0"})");
    co_return response;
  };
  std::printf("listening on 127.0.0.1:%u with %zu workers\n", acceptor.local_endpoint().port(),
              (*runtime)->worker_count());
  std::fflush(stdout);
  asio::co_spawn((*runtime)->main_context(), lorvanta::http::serve(acceptor, handler, **runtime),
                 asio::detached);
  (*runtime)->main_context().run();
  return 0;
}

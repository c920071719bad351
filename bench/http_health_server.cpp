// A stand-alone server of a fixed /health answer over the HTTP transport, for
// measuring the transport alone: http_health_server PORT [WORKERS]
// (WORKERS 0 or absent: one per logical processor). Other paths answer 404.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <cstdlib>

#include "loopback_server.hpp"
#include "server/http/server.hpp"

namespace asio = boost::asio;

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
  auto listening = lorvanta::bench::listen_on_loopback((*runtime)->main_context(), port);
  if (!listening) {
    std::fprintf(stderr, "Error: %s\n", listening.error().message().c_str());
    return 1;
  }
  asio::ip::tcp::acceptor& acceptor = *listening;
  auto handler = lorvanta::bench::health_answer;
  std::printf("listening on 127.0.0.1:%u with %zu workers\n", acceptor.local_endpoint().port(),
              (*runtime)->worker_count());
  std::fflush(stdout);
  asio::co_spawn((*runtime)->main_context(), lorvanta::http::serve(acceptor, handler, **runtime),
                 asio::detached);
  (*runtime)->main_context().run();
  return 0;
}

// A stand-alone server of a fixed /health answer over the HTTP transport, for
// measuring the transport alone: http_health_server PORT [WORKERS]
// (WORKERS 0 or absent: one per logical processor). Other paths answer 404.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "loopback_server.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [WORKERS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const auto workers = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : std::size_t{0};
  return lorvanta::bench::serve_on_loopback(port, workers, lorvanta::bench::health_answer);
}

// Server CPU time per HTTP/2 header block, for an ordinary request, for one
// with 20 KB of cookies, one with fields just under the 96 KiB limit, and for
// a compression bomb: a block that adds one large entry to the HPACK dynamic
// table and then refers to it thousands of times, one byte per reference (about 20 KB on the wire, about 64
// MB decoded). The server (one worker) runs in this process; its CPU time is the process's less this client
// thread's. Then, for a few seconds, 8 connections send bombs back to back while
// one more times /health requests one after the other.
//
//   http2_header_bomb [BLOCKS]     (default 200 of each kind; at most 60 s each)

#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "h2_frame_client.hpp"
#include "loopback_server.hpp"
#include "server/http/server.hpp"

namespace asio = boost::asio;
using lorvanta::http::testing::FrameClient;

namespace {

constexpr std::size_t kBombValueBytes = 4000;  // the largest entry the default 4 KiB table holds
constexpr std::size_t kBombRepeats = 16384;
constexpr auto kTimeLimit = std::chrono::seconds(60);
constexpr int kFloodConnections = 8;
constexpr auto kFloodTime = std::chrono::seconds(5);

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Figure {
  std::size_t blocks = 0;
  double server_cpu = 0;
  double wall = 0;
  int status = 0;
  std::optional<std::uint32_t> reset_code;
};

Figure measure(FrameClient& client, const std::string& block, std::size_t count) {
  Figure figure;
  const double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double thread0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  while (figure.blocks < count && std::chrono::steady_clock::now() - start < kTimeLimit) {
    auto id = client.send(block);
    if (!client.wait(id)) break;
    figure.status = client.stream(id).status;
    figure.reset_code = client.stream(id).reset_code;
    ++figure.blocks;
  }
  // An ordinary request after them, so work left over from the last block is counted.
  auto id = client.send(FrameClient::request_block("GET", "/health"));
  client.wait(id);
  figure.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figure.server_cpu =
      (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
  return figure;
}

void print(const char* kind, std::size_t bytes, const Figure& figure) {
  const double n = figure.blocks == 0 ? 1.0 : static_cast<double>(figure.blocks);
  const double per_block = figure.server_cpu / n;
  std::printf(
      "%-9s %6zu B/block %5zu blocks  server CPU %8.1f us/block %6.1f ns/B  wall %8.1f us/block  answer %d",
      kind, bytes, figure.blocks, per_block * 1e6, per_block * 1e9 / static_cast<double>(bytes),
      figure.wall / n * 1e6, figure.status);
  if (figure.reset_code) std::printf(", reset %u", *figure.reset_code);
  std::printf("\n");
}

// /health latency while other connections send bombs back to back.
void flood(unsigned short port, const std::string& bomb, const std::string& ordinary) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> bombs{0};
  std::vector<std::thread> flooders;
  for (int i = 0; i < kFloodConnections; ++i) {
    flooders.emplace_back([&] {
      FrameClient client(port);
      while (!stop) {
        if (!client.wait(client.send(bomb))) return;
        ++bombs;
      }
    });
  }
  FrameClient client(port);
  std::vector<double> latencies;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kFloodTime) {
    const auto sent = std::chrono::steady_clock::now();
    if (!client.wait(client.send(ordinary))) break;
    latencies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  for (auto& flooder : flooders) flooder.join();
  if (latencies.empty()) {
    std::printf("flood: no /health answer\n");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  std::printf(
      "flood: %d connections, %.0f bombs/s; /health %zu answers, p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
      kFloodConnections, static_cast<double>(bombs) / seconds, latencies.size(), at(0.5), at(0.95),
      latencies.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 200;
  auto runtime = lorvanta::http::Runtime::create(1);
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
    return 1;
  }
  auto listening = lorvanta::bench::listen_on_loopback((*runtime)->main_context(), 0);
  if (!listening) {
    std::fprintf(stderr, "Error: %s\n", listening.error().message().c_str());
    return 1;
  }
  std::optional<asio::ip::tcp::acceptor> acceptor(std::move(*listening));
  const auto port = acceptor->local_endpoint().port();
  auto handler = lorvanta::bench::health_answer;
  asio::co_spawn((*runtime)->main_context(), lorvanta::http::serve(*acceptor, handler, **runtime),
                 asio::detached);
  std::thread main([&] { (*runtime)->main_context().run(); });

  int rc = 0;
  {
    FrameClient client(port);
    const std::string ordinary =
        FrameClient::request_block("GET", "/health",
                                   {{"user-agent", "bench/1.0"},
                                    {"accept", "application/json"},
                                    {"accept-encoding", "gzip, deflate, br"},
                                    {"accept-language", "en-US,en;q=0.9"},
                                    {"authorization", "Bearer " + std::string(40, 'k')},
                                    {"x-request-id", "0123456789abcdef0123456789abcdef"}});
    lorvanta::http::testing::HeaderList cookies;
    for (int i = 0; i < 20; ++i)
      cookies.emplace_back("cookie", "c" + std::to_string(i) + "=" + std::string(1000, 'v'));
    const std::string large = FrameClient::request_block("GET", "/health", cookies);
    // Just under the 96 KiB limit, as much as the bomb has decoded when it is stopped.
    lorvanta::http::testing::HeaderList fields;
    for (int i = 0; i < 23; ++i)
      fields.emplace_back("x-field-" + std::to_string(i), std::string(kBombValueBytes, 'v'));
    const std::string at_limit = FrameClient::request_block("GET", "/health", fields);
    const std::string bomb = FrameClient::bomb_block("GET", "/health", kBombValueBytes, kBombRepeats);
    measure(client, ordinary, 50);  // warming up
    print("ordinary", ordinary.size(), measure(client, ordinary, count));
    print("large", large.size(), measure(client, large, count));
    print("at limit", at_limit.size(), measure(client, at_limit, count));
    print("bomb", bomb.size(), measure(client, bomb, count));
    auto id = client.send(ordinary);
    const bool serving = client.wait(id) && client.stream(id).status == 200;
    std::printf("the connection %s\n", serving ? "still serves /health" : "no longer serves");
    if (!serving) rc = 1;
    flood(port, bomb, ordinary);
  }
  asio::post((*runtime)->main_context(), [&] { acceptor->close(); });
  main.join();
  acceptor.reset();
  runtime->reset();
  return rc;
}

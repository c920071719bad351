// What the client half of relaying a non-streamed chat completion costs, two
// ways over the same workload, each on one io_context run by this one thread:
//   libcurl  the service's outgoing client as the service builds it
//            (libcurl's multi interface driven from Asio);
//   beast    a minimal HTTP/1.1 client written on Beast, keeping its
//            connections open in a pool.
// Each sends REQUESTS small POSTs, CONCURRENCY at a time, to a chat upstream on
// 127.0.0.1 (bench/chat_mock_upstream), reads each JSON answer whole and checks
// its status, then prints the requests per second and this process's CPU time
// (getrusage: user and system) per request. A tenth of the requests (at most
// 2,000) go first as a warm-up, not measured. Run with the allocation counter
// preloaded (LD_PRELOAD=build/bench/liballoc_count.so and LORVANTA_ALLOC_COUNTS
// naming its file, see bench/alloc_count.cpp), it also prints the heap
// allocations per request, reallocations included.
//
//   relay_client_load libcurl|beast PORT [REQUESTS [CONCURRENCY]]   (defaults 50000, 64)

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/curl_http_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPath = "/v1/chat/completions";
constexpr std::string_view kBody =
    R"({"model":"bench-model","messages":[{"role":"user","content":"What is the answer?"}]})";

// One request sent and its answer read whole: true for a 200 with a body.
using SendOne = std::function<asio::awaitable<bool>()>;

// The service's client, with its settings.
class CurlRelay {
 public:
  CurlRelay(asio::io_context& context, unsigned short port)
      : url_("http://127.0.0.1:" + std::to_string(port) + std::string(kPath)) {
    auto made = lorvanta::client::make_service_client(120, {&context});
    if (!made) {
      std::fprintf(stderr, "the client could not be built: %s\n", made.error().c_str());
      std::exit(1);
    }
    client_ = std::move(*made);
  }

  asio::awaitable<bool> send() {
    lorvanta::client::OutgoingRequest request;
    request.url = url_;
    request.headers.add("content-type", "application/json");
    request.headers.add("authorization", "Bearer sk-bench");
    request.body = std::string(kBody);
    auto fetched = co_await client_->fetch(std::move(request));
    co_return fetched && fetched->status == 200 && fetched->body && !fetched->body->empty();
  }

 private:
  std::string url_;
  std::shared_ptr<lorvanta::client::HttpClient> client_;
};

// Keep-alive connections to one upstream: a request takes an idle one or
// connects a new one, and gives it back when its answer was read whole and the
// upstream keeps it open.
class BeastRelay {
 public:
  BeastRelay(asio::io_context& context, unsigned short port)
      : context_(context), upstream_(asio::ip::make_address_v4("127.0.0.1"), port) {}

  asio::awaitable<bool> send() {
    using asio::as_tuple;
    using asio::use_awaitable;
    std::unique_ptr<Connection> connection;
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    } else {
      connection = std::make_unique<Connection>(context_);
      auto [ec] = co_await connection->stream.async_connect(upstream_, as_tuple(use_awaitable));
      if (ec) co_return false;
      connection->stream.socket().set_option(tcp::no_delay(true), ec);
    }

    bhttp::request<bhttp::string_body> request{bhttp::verb::post, kPath, 11};
    request.set(bhttp::field::host, host_);
    request.set(bhttp::field::content_type, "application/json");
    request.set(bhttp::field::authorization, "Bearer sk-bench");
    request.body() = kBody;
    request.prepare_payload();
    auto [write_ec, written] =
        co_await bhttp::async_write(connection->stream, request, as_tuple(use_awaitable));
    if (write_ec) co_return false;

    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(1 << 20);
    auto [read_ec, read] =
        co_await bhttp::async_read(connection->stream, connection->buffer, parser, as_tuple(use_awaitable));
    if (read_ec) co_return false;
    const auto& answer = parser.get();
    const bool ok = answer.result_int() == 200 && !answer.body().empty();
    if (ok && answer.keep_alive()) idle_.push_back(std::move(connection));
    co_return ok;
  }

 private:
  struct Connection {
    explicit Connection(asio::io_context& context) : stream(context) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;  // what was read past one answer stays for the next
  };

  asio::io_context& context_;
  tcp::endpoint upstream_;
  std::string host_ = "127.0.0.1:" + std::to_string(upstream_.port());
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Allocations and reallocations counted so far by the preloaded counter; none
// when it is not loaded. Read without allocating.
std::optional<std::uint64_t> counted_allocations() {
  const char* path = std::getenv("LORVANTA_ALLOC_COUNTS");
  if (path == nullptr || *path == '\0') return std::nullopt;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::uint64_t counts[2] = {};
  const ssize_t n = ::pread(fd, counts, sizeof counts, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof counts)) return std::nullopt;
  return counts[0] + counts[1];  // little-endian, as the counter writes them
}

double cpu_seconds(const rusage& usage, bool user) {
  const timeval& t = user ? usage.ru_utime : usage.ru_stime;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// `total` requests, `concurrency` at a time, on the context, until all are answered.
void run(asio::io_context& context, const SendOne& send, std::size_t total, std::size_t concurrency) {
  std::size_t started = 0, running = concurrency;
  auto loop = [&]() -> asio::awaitable<void> {
    while (started < total) {
      ++started;
      if (!co_await send()) {
        std::fprintf(stderr, "a request failed\n");
        std::exit(1);
      }
    }
    if (--running == 0) context.stop();
  };
  for (std::size_t i = 0; i < concurrency; ++i) asio::co_spawn(context, loop, asio::detached);
  context.restart();
  context.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s libcurl|beast PORT [REQUESTS [CONCURRENCY]]\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
  const std::size_t requests = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50000;
  const std::size_t concurrency = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;
  if (requests == 0 || concurrency == 0 || (mode != "libcurl" && mode != "beast")) return 2;

  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    asio::io_context context(1);
    std::unique_ptr<CurlRelay> curl;
    std::unique_ptr<BeastRelay> beast_relay;
    SendOne send;
    if (mode == "libcurl") {
      curl = std::make_unique<CurlRelay>(context, port);
      send = [&curl] { return curl->send(); };
    } else {
      beast_relay = std::make_unique<BeastRelay>(context, port);
      send = [&beast_relay] { return beast_relay->send(); };
    }
    run(context, send, std::min<std::size_t>(requests / 10 + 1, 2000), concurrency);

    rusage before{}, after{};
    const std::optional<std::uint64_t> allocations_before = counted_allocations();
    getrusage(RUSAGE_SELF, &before);
    const auto began = Clock::now();
    run(context, send, requests, concurrency);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    getrusage(RUSAGE_SELF, &after);
    const std::optional<std::uint64_t> allocations_after = counted_allocations();
    const double user = (cpu_seconds(after, true) - cpu_seconds(before, true)) * 1e6 / requests;
    const double system = (cpu_seconds(after, false) - cpu_seconds(before, false)) * 1e6 / requests;
    std::printf(
        "%-8s %zu requests, %zu at a time: %8.0f req/s, %6.1f us CPU per request (user %.1f, system %.1f)\n",
        argv[1], requests, concurrency, static_cast<double>(requests) / seconds, user + system, user, system);
    if (allocations_before && allocations_after)
      std::printf(
          "%-8s %.1f heap allocations per request\n", argv[1],
          static_cast<double>(*allocations_after - *allocations_before) / static_cast<double>(requests));
  }
  curl_global_cleanup();
  return 0;
}

#include "server/http/fuzz/fuzz_exchange.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "logging/line_format.hpp"
#include "logging/log.hpp"
#include "server/http/http1_connection.hpp"
#include "server/http/http2_connection.hpp"
#include "server/http/link.hpp"
#include "server/http/server.hpp"

namespace lorvanta::http::fuzz {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// What the server's first read hands to the connection at most.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kEchoedBytes = 64 * 1024;
constexpr auto kClientTimeout = std::chrono::seconds(2);
// After the client has left, the connection must be done well within this.
constexpr auto kEndBound = std::chrono::seconds(8);

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

// A listening socket on 127.0.0.1 for the life of the process; each exchange
// connects to it and accepts its own pair.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    address_.sin_family = AF_INET;
    address_.sin_port = 0;
    if (::inet_pton(AF_INET, "127.0.0.1", &address_.sin_addr) != 1) fail("inet_pton");
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) fail("bind");
    if (::listen(fd_, 16) != 0) fail("listen");
    socklen_t length = sizeof address_;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) fail("getsockname");
  }

  // The client's and the server's descriptors of a fresh connection.
  std::pair<int, int> connected_pair() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) fail("socket");
    // Closing resets rather than lingers, so that a long run does not use up
    // local ports in TIME_WAIT.
    const linger reset{1, 0};
    if (::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) fail("setsockopt");
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      // The fuzzer's timer signal may interrupt the call; the connection then
      // completes on its own.
      if (errno != EINTR) fail("connect");
      pollfd writable{client, POLLOUT, 0};
      while (::poll(&writable, 1, -1) < 0) {
        if (errno != EINTR) fail("poll");
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) fail("connect");
    }
    int server = -1;
    while ((server = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
      if (errno != EINTR) fail("accept4");
    }
    return {client, server};
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// Every event is laid out as a line, as a running service at its most verbose
// would, and then dropped.
class DiscardingSink final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    (void)log::format_line({}, std::chrono::system_clock::now(), level, 1, target, message);
  }
};

// Chunks handed out one per turn of the event loop; `fail_after` of them
// (when set) are followed by a failure instead of the end.
class TurnStream final : public net::BodySource {
 public:
  TurnStream(int chunks, int fail_after) : left_(chunks), fail_after_(fail_after) {}

  asio::awaitable<net::BodyPiece> next() override {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (fail_after_ >= 0 && sent_ == fail_after_) co_return net::BodyError{"the answer stopped"};
    if (left_ == 0) co_return net::BodyEnd{};
    --left_;
    ++sent_;
    // Sizes vary so that pieces sometimes span several frames or writes.
    co_return net::BodyChunk{std::string(static_cast<std::size_t>(1) << (4 * sent_), 'a' + sent_)};
  }

 private:
  int left_;
  int fail_after_;
  int sent_ = 0;
};

asio::awaitable<Response> echo(Request request) {
  std::string kept;
  for (;;) {
    net::BodyPiece piece = co_await request.body->next();
    if (auto* chunk = std::get_if<net::BodyChunk>(&piece)) {
      kept.append(chunk->bytes, 0, std::min(chunk->bytes.size(), kEchoedBytes - kept.size()));
      continue;
    }
    if (auto* error = std::get_if<net::BodyError>(&piece)) co_return Response{400, {}, error->message};
    co_return Response{200, {}, std::move(kept)};
  }
}

asio::awaitable<Response> answer(Request request) {
  if (request.path == "/echo") co_return co_await echo(std::move(request));
  if (request.path == "/throw") throw std::runtime_error("the handler failed");
  if (request.path == "/stream" || request.path == "/fail") {
    Response response;
    response.headers.add("content-type", "text/event-stream");
    response.body = std::make_unique<TurnStream>(4, request.path == "/fail" ? 1 : -1);
    co_return response;
  }
  Response response;
  response.headers.add("X-Seen", std::to_string(request.headers.size()));
  response.body = std::string("ok");
  co_return response;
}

struct ClientSide {
  bool sent = false;
};

asio::awaitable<void> send(tcp::socket& client, std::string_view bytes, ClientSide& side) {
  auto [ec, n] = co_await asio::async_write(client, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  side.sent = !ec;
}

asio::awaitable<void> receive(tcp::socket& client) {
  std::array<char, 64 * 1024> scratch;
  for (;;) {
    auto [ec, n] =
        co_await client.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

void run_exchange(Protocol protocol, std::string_view input) {
  static const Listener listener;
  [[maybe_unused]] static const bool logging = log::install(std::make_unique<DiscardingSink>());
  static const auto handler = std::make_shared<const Handler>(answer);

  asio::io_context context;
  const auto [client_fd, server_fd] = listener.connected_pair();
  tcp::socket client(context, tcp::v4(), client_fd);
  auto link = std::make_shared<Link>(tcp::socket(context, tcp::v4(), server_fd));
  link->start();

  ServeOptions options;
  options.client_timeout = kClientTimeout;
  std::string initial;
  if (protocol == Protocol::http2) initial = kPreface;
  const std::size_t first = std::min(input.size(), kFirstRead - initial.size());
  initial.append(input.substr(0, first));
  const std::string_view rest = input.substr(first);

  // The accept loop would survive an exception out of the connection, but
  // none should get there: the connection catches what its handler throws.
  auto report = [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "an exception escaped the connection: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "an exception escaped the connection\n");
    }
    std::abort();
  };
  if (protocol == Protocol::http1) {
    asio::co_spawn(context, serve_http1(std::move(link), std::move(initial), handler, options), report);
  } else {
    asio::co_spawn(context, serve_http2(std::move(link), std::move(initial), handler, options), report);
  }
  ClientSide side;
  asio::co_spawn(context, send(client, rest, side), asio::detached);
  asio::co_spawn(context, receive(client), asio::detached);

  while (context.poll() > 0) {
  }
  boost::system::error_code ignored;
  if (side.sent) {
    client.shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    client.close(ignored);
  }
  if (!context.stopped()) context.run_for(kEndBound);
  if (!context.stopped()) {
    std::fprintf(stderr, "the connection still holds work %lld s after its client left\n",
                 static_cast<long long>(kEndBound.count()));
    std::abort();
  }
}

}  // namespace lorvanta::http::fuzz

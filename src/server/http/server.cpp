#include "server/http/server.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>

#include "logging/log.hpp"
#include "server/http/http1_connection.hpp"
#include "server/http/http2_connection.hpp"
#include "server/http/link.hpp"

namespace lorvanta::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// After an accept failure such as running out of descriptors, a pause before
// the next attempt, so the loop does not spin while the condition lasts.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Reads until the bytes are the HTTP/2 preface or can no longer become it.
asio::awaitable<std::pair<bool, std::string>> read_opening(Link& link, std::chrono::milliseconds timeout) {
  std::string initial;
  std::array<char, 4096> buffer;
  link.arm(timeout);
  for (;;) {
    auto [ec, n] =
        co_await link.socket().async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      link.disarm();
      co_return std::pair{false, std::move(initial)};
    }
    initial.append(buffer.data(), n);
    std::size_t common = std::min(initial.size(), kPreface.size());
    if (initial.compare(0, common, kPreface, 0, common) != 0 || initial.size() >= kPreface.size()) break;
  }
  link.disarm();
  co_return std::pair{true, std::move(initial)};
}

// Ends the connection however its coroutine ends: normally, by an exception,
// or by its frame being destroyed because an exception thrown from inside an
// I/O completion (which the worker's loop catches) dropped the operation the
// coroutine waited on.
class ConnectionEnd {
 public:
  explicit ConnectionEnd(std::shared_ptr<Link> link) : link_(std::move(link)) {
    error_code ignored;
    peer_ = link_->socket().remote_endpoint(ignored);
  }
  ConnectionEnd(const ConnectionEnd&) = delete;
  ConnectionEnd& operator=(const ConnectionEnd&) = delete;
  ~ConnectionEnd() {
    // Dropped while its worker runs, not when the runtime drops what is left at its end.
    if (!finished_ && running_on_worker()) {
      try {
        log::error("lorvanta::server", "Connection dropped after a failure (peer={})", peer());
      } catch (...) {
      }
    }
    link_->stop();
    link_->close();
  }

  void finish() noexcept { finished_ = true; }
  std::string peer() const {
    const auto address = peer_.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), peer_.port());
    return fmt::format("{}:{}", address.to_string(), peer_.port());
  }

 private:
  bool running_on_worker() noexcept {
    const auto* executor = link_->socket().get_executor().target<asio::io_context::executor_type>();
    return executor != nullptr && executor->running_in_this_thread();
  }

  std::shared_ptr<Link> link_;
  tcp::endpoint peer_;
  bool finished_ = false;
};

asio::awaitable<void> serve_link(std::shared_ptr<Link> link, std::shared_ptr<const Handler> handler,
                                 ServeOptions options) {
  link->start();
  auto [opened, initial] = co_await read_opening(*link, options.client_timeout);
  if (!opened) co_return;
  if (initial.starts_with(kPreface)) {
    co_await serve_http2(std::move(link), std::move(initial), std::move(handler), options);
  } else {
    co_await serve_http1(std::move(link), std::move(initial), std::move(handler), options);
  }
}

// Whatever escapes serving one connection ends that connection only.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Handler> handler,
                                       ServeOptions options) {
  auto link = std::make_shared<Link>(std::move(socket));
  ConnectionEnd end(link);
  try {
    co_await serve_link(std::move(link), std::move(handler), options);
  } catch (const std::exception& e) {
    log::error("lorvanta::server", "Connection failed (peer={}): {}", end.peer(), e.what());
  } catch (...) {
    log::error("lorvanta::server", "Connection failed (peer={})", end.peer());
  }
  end.finish();
}

bool acceptor_closed(const error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

}  // namespace

asio::awaitable<error_code> serve(tcp::acceptor& acceptor, Handler handler, Runtime& runtime,
                                  ServeOptions options) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  asio::steady_timer backoff(acceptor.get_executor());
  for (;;) {
    auto worker = runtime.next_worker();
    auto [ec, socket] = co_await acceptor.async_accept(worker, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (acceptor_closed(ec)) co_return ec;
      log::error("lorvanta::server", "Failed to accept a connection: {}", ec.message());
      if (ec != asio::error::connection_aborted) {
        backoff.expires_after(kAcceptBackoff);
        co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(worker, serve_connection(std::move(socket), shared, options), asio::detached);
  }
}

}  // namespace lorvanta::http

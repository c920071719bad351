/*
 * Checks in the background whether an address accepts TCP connections and logs one line with the
 * outcome. tcp_probe races attempt against a kProbeLimit timer. attempt first tries
 * literal_endpoint, which connects straight to a literal IP and port; otherwise it splits the text
 * at its last colon, resolves the host with a numeric port and tries each result. Errors come back
 * as text from failure_text instead of exceptions, because every wait uses kNoThrow.
 * spawn_tcp_probe detaches the whole task, so the caller never waits for it.
 */
#include "server/chat/tcp_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>

#include "logging/log.hpp"

namespace lorvanta::server::chat {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// as_tuple makes each awaited operation return its error code in a tuple instead of throwing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The system's text of a failure: its message and, for an operating-system
// error, its number.
std::string failure_text(const error_code& ec) {
  // System-category errors add their raw number; others, such as resolver errors, give only their
  // message.
  if (ec.category() == boost::system::system_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

std::optional<tcp::endpoint> literal_endpoint(std::string_view address) {
  // The split is at the last colon so a bracketed IPv6 host keeps its own colons: "[::1]:8080"
  // gives host "[::1]" and port "8080".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  unsigned short port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty())
    return std::nullopt;
  error_code bad;
  const auto ip = asio::ip::make_address(std::string(host), bad);
  // A bracketed host must be IPv6 and an unbracketed one IPv4, so "::1:80" is rejected here and
  // goes to the resolver path with host "::1".
  if (bad || ip.is_v6() != bracketed) return std::nullopt;
  return tcp::endpoint(ip, port);
}

// The error of the attempt, or none when a connection was made (and closed).
asio::awaitable<std::optional<std::string>> attempt(std::string_view address) {
  auto executor = co_await asio::this_coro::executor;
  // The socket closes when the coroutine ends, so a successful connect leaves no connection open.
  tcp::socket socket(executor);
  if (auto endpoint = literal_endpoint(address)) {
    auto [ec] = co_await socket.async_connect(*endpoint, kNoThrow);
    if (ec) co_return failure_text(ec);
    co_return std::nullopt;
  }
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) co_return std::string("invalid socket address");
  const std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  unsigned short number = 0;
  const auto [end, bad_port] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Inputs such as "host:http" or "host:" are rejected before any lookup, since the resolver is
  // told the service is numeric.
  if (bad_port != std::errc() || end != port.data() + port.size() || port.empty()) {
    co_return std::string("invalid port value");
  }
  tcp::resolver resolver(executor);
  auto [resolve_error, results] =
      co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service, kNoThrow);
  if (resolve_error) co_return failure_text(resolve_error);
  if (results.empty()) co_return std::string("could not resolve to any address");
  // async_connect tries the resolved endpoints in order and stops at the first that connects.
  auto [connect_error, ignored] = co_await asio::async_connect(socket, results, kNoThrow);
  if (connect_error) co_return failure_text(connect_error);
  co_return std::nullopt;
}

asio::awaitable<void> wait_limit() {
  const auto executor = co_await asio::this_coro::executor;
  // Expiry ends the race as alternative 1; a cancellation when the attempt wins is swallowed by
  // kNoThrow.
  asio::steady_timer timer(executor, kProbeLimit);
  co_await timer.async_wait(kNoThrow);
}

}  // namespace

asio::awaitable<void> tcp_probe(std::string address) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever ends first cancels the other.
  auto outcome = co_await (attempt(address) || wait_limit());
  // Index 1 means the timer finished first, and the attempt was cancelled.
  if (outcome.index() == 1) {
    log::error("lorvanta::server", "TCP probe {} \u2192 timed out (5s)", address);
  } else if (auto& failure = std::get<0>(outcome)) {
    log::error("lorvanta::server", "TCP probe {} \u2192 unreachable: {}", address, *failure);
  } else {
    log::info("lorvanta::server", "TCP probe {} \u2192 reachable", address);
  }
}

void spawn_tcp_probe(const asio::any_io_executor& executor, std::string address) {
  asio::co_spawn(executor, tcp_probe(std::move(address)), asio::detached);
}

}  // namespace lorvanta::server::chat

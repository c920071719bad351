#pragma once
// An accepted socket and the deadline on waiting for its client: when the
// deadline passes (and the connection agrees it is only waiting on the client)
// the socket is closed, which ends every operation pending on it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace lorvanta::http {

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Link(boost::asio::ip::tcp::socket socket);

  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }

  // Starts watching; the watch holds the link until stop().
  void start();
  void stop();

  void arm(Clock::duration timeout);
  void disarm() noexcept { deadline_ = Clock::time_point::max(); }

  // Asked when the deadline passes; false moves the deadline on by `timeout`.
  void set_expiry_check(std::function<bool()> check, Clock::duration timeout);

  void close() noexcept;

 private:
  boost::asio::awaitable<void> watch(std::shared_ptr<Link> self);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::function<bool()> may_expire_;
  Clock::duration recheck_{};
  bool stopped_ = false;
};

}  // namespace lorvanta::http

/*
 * Closes a TCP socket once an idle deadline passes: start() runs a watch coroutine that sleeps on
 * one timer until the deadline, then closes the socket unless an installed check says to wait
 * another `recheck_`, and stop() ends that loop.
 */
#include "server/http/link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lorvanta::http {

namespace asio = boost::asio;

Link::Link(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor(), Clock::time_point::max()) {}

// The coroutine holds a shared pointer, so the Link lives until stop() lets the loop end.
void Link::start() { asio::co_spawn(socket_.get_executor(), watch(shared_from_this()), asio::detached); }

void Link::stop() {
  stopped_ = true;
  may_expire_ = nullptr;
  timer_.cancel();
}

void Link::arm(Clock::duration timeout) {
  deadline_ = Clock::now() + timeout;
  // Only an earlier deadline wakes the watcher; a later one is picked up when the old expiry
  // fires.
  if (deadline_ < timer_.expiry()) timer_.cancel();
}

void Link::set_expiry_check(std::function<bool()> check, Clock::duration timeout) {
  may_expire_ = std::move(check);
  recheck_ = timeout;
}

void Link::close() noexcept {
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<void> Link::watch(std::shared_ptr<Link> /*held*/) {
  while (!stopped_) {
    if (Clock::now() >= deadline_) {
      if (!may_expire_ || may_expire_()) {
        close();
        // Closed once: the watcher then waits until rearmed.
        deadline_ = Clock::time_point::max();
      } else {
        deadline_ = Clock::now() + recheck_;
      }
    }
    timer_.expires_at(deadline_);
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace lorvanta::http

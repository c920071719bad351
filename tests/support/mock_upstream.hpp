#pragma once
// An HTTP/1.1 upstream stand-in on 127.0.0.1 (a port of its own), on a thread of
// its own. It answers each request with the next script pushed, or with what a
// responder makes of the request (each a list of actions: write bytes, pause,
// hold until a condition, close, reset, hang), records every request, and counts
// connections, the ones the client closed, the bytes it managed to write, the
// scripts it ran to their end and the holds that saw their condition met.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace lorvanta::testing {

class MockUpstream {
 public:
  struct Received {
    std::size_t connection = 0;  // 1 for the first connection accepted
    std::string request_line;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names in lower case
    std::string body;

    const std::string* header(std::string_view name) const {
      for (const auto& [n, v] : headers)
        if (n == name) return &v;
      return nullptr;
    }
  };

  struct Write {
    std::string bytes;
  };
  struct WriteMany {  // `count` writes of `chunk` each
    std::string chunk;
    std::size_t count = 0;
  };
  struct Pause {
    std::chrono::milliseconds time;
  };
  // Holds the answer until at least `in_flight` requests are being answered at
  // once (this one included), `answered` scripts have run to their end and the test
  // has called release() `released` times; kHoldLimit at most. Counted as met or missed.
  struct Until {
    std::size_t in_flight = 0;
    std::size_t answered = 0;
    std::size_t released = 0;
  };
  struct Close {};  // the server closes the connection
  struct Reset {};  // the server drops the connection at once: the client gets a reset
  struct Hang {};   // nothing more is written; waits for the client to close
  using Action = std::variant<Write, WriteMany, Pause, Until, Close, Reset, Hang>;
  using Script = std::vector<Action>;
  using Responder = std::function<Script(const Received&)>;

  static constexpr std::chrono::seconds kHoldLimit{20};

  // A complete answer with a content-length.
  static std::string answer(unsigned status, std::string_view body, std::string_view extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\ncontent-length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extra_headers) + "\r\n" + std::string(body);
  }
  static Script reply(unsigned status, std::string_view body, std::string_view extra_headers = "") {
    return {Write{answer(status, body, extra_headers)}};
  }
  // One chunk of a chunked body.
  static std::string chunk(std::string_view bytes) {
    std::ostringstream size;
    size << std::hex << bytes.size();
    return size.str() + "\r\n" + std::string(bytes) + "\r\n";
  }

  MockUpstream() : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(context_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  MockUpstream(const MockUpstream&) = delete;
  MockUpstream& operator=(const MockUpstream&) = delete;
  ~MockUpstream() {
    context_.stop();
    thread_.join();
  }

  unsigned short port() const { return port_; }
  std::string url(std::string_view path = "/v1/chat/completions") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Answers the next request; a request with none pushed gets 200 "ok".
  void push(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }

  // From now on every request is answered with what `responder` makes of it.
  void answer_with(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  // From now on no more than `bytes` of a request body are read before it is
  // answered (and recorded as its body); the rest is left unread, so the answer
  // should end the connection.
  void read_body_at_most(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    body_read_limit_ = bytes;
  }

  // Lets go on the answers held until this many releases.
  void release() {
    boost::asio::post(context_, [this] { update([&] { ++released_; }); });
  }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::size_t closed_by_client() const {
    std::lock_guard lock(mutex_);
    return closed_by_client_;
  }
  std::uint64_t bytes_written() const {
    std::lock_guard lock(mutex_);
    return bytes_written_;
  }
  std::size_t answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  std::size_t holds_met() const {
    std::lock_guard lock(mutex_);
    return holds_met_;
  }
  std::size_t holds_missed() const {
    std::lock_guard lock(mutex_);
    return holds_missed_;
  }

  // Waits until the condition holds (checked whenever something changes); false after `limit`.
  bool wait_until(const std::function<bool(const MockUpstream&)>& condition,
                  std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      lock.unlock();
      const bool met = condition(*this);
      lock.lock();
      return met;
    });
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // On the mock's thread.
  template <typename F>
  void update(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
    for (boost::asio::steady_timer* waiter : waiters_) waiter->cancel();
  }

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      std::size_t id = 0;
      update([&] { id = ++connections_; });
      boost::asio::co_spawn(context_, serve(std::move(socket), id), boost::asio::detached);
    }
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  boost::asio::awaitable<void> serve(tcp::socket socket, std::size_t id) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    std::string buffer;
    for (;;) {
      auto [ec, n] = co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(buffer),
                                                            "\r\n\r\n", as_tuple(use_awaitable));
      if (ec) {
        update([&] { ++closed_by_client_; });
        co_return;
      }
      Received request;
      request.connection = id;
      std::string_view head(buffer.data(), n - 4);
      std::size_t line_end = head.find("\r\n");
      request.request_line = std::string(head.substr(0, line_end));
      std::size_t content_length = 0;
      while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string value(line.substr(colon + 1));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(lower(std::string(line.substr(0, colon))), value);
        if (request.headers.back().first == "content-length") content_length = std::stoul(value);
      }
      buffer.erase(0, n);
      std::size_t to_read = content_length;
      {
        std::lock_guard lock(mutex_);
        to_read = std::min(to_read, body_read_limit_);
      }
      if (buffer.size() < to_read) {
        auto [read_ec, m] = co_await boost::asio::async_read(
            socket, boost::asio::dynamic_buffer(buffer),
            boost::asio::transfer_exactly(to_read - buffer.size()), as_tuple(use_awaitable));
        if (read_ec) {
          update([&] { ++closed_by_client_; });
          co_return;
        }
      }
      request.body = buffer.substr(0, to_read);
      buffer.erase(0, to_read);
      Responder responder;
      {
        std::lock_guard lock(mutex_);
        responder = responder_;
      }
      std::optional<Script> made;
      if (responder) made = responder(request);
      Script script;
      update([&] {
        received_.push_back(std::move(request));
        ++in_flight_;
        if (made) {
          script = std::move(*made);
        } else if (scripts_.empty()) {
          script = reply(200, "ok");
        } else {
          script = std::move(scripts_.front());
          scripts_.pop_front();
        }
      });
      const Played played = co_await play(socket, script);
      update([&] {
        --in_flight_;
        if (played.completed) ++answered_;
      });
      if (!played.go_on) co_return;
    }
  }

  struct Played {
    bool completed = false;  // every action ran
    bool go_on = false;      // the connection serves the next request
  };

  boost::asio::awaitable<Played> play(tcp::socket& socket, Script& script) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    for (Action& action : script) {
      if (auto* w = std::get_if<Write>(&action)) {
        if (!co_await write(socket, w->bytes)) co_return Played{};
      } else if (auto* many = std::get_if<WriteMany>(&action)) {
        for (std::size_t i = 0; i < many->count; ++i)
          if (!co_await write(socket, many->chunk)) co_return Played{};
      } else if (auto* pause = std::get_if<Pause>(&action)) {
        boost::asio::steady_timer timer(context_, pause->time);
        co_await timer.async_wait(as_tuple(use_awaitable));
      } else if (auto* until = std::get_if<Until>(&action)) {
        const bool met = co_await hold(*until);
        update([&] { ++(met ? holds_met_ : holds_missed_); });
      } else if (std::holds_alternative<Close>(action)) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return Played{true, false};
      } else if (std::holds_alternative<Reset>(action)) {
        boost::system::error_code ignored;
        socket.set_option(tcp::socket::linger(true, 0), ignored);
        socket.close(ignored);
        co_return Played{true, false};
      } else {
        char byte;
        for (;;) {
          auto [read_ec, m] =
              co_await socket.async_read_some(boost::asio::buffer(&byte, 1), as_tuple(use_awaitable));
          if (read_ec) break;
        }
        update([&] { ++closed_by_client_; });
        co_return Played{true, false};
      }
    }
    co_return Played{true, true};
  }

  // True when the condition held within kHoldLimit; woken by every update.
  boost::asio::awaitable<bool> hold(Until until) {
    const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
    boost::asio::steady_timer timer(context_);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (in_flight_ >= until.in_flight && answered_ >= until.answered && released_ >= until.released)
          co_return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) co_return false;
      timer.expires_at(deadline);
      waiters_.push_back(&timer);
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      std::erase(waiters_, &timer);
    }
  }

  // False (the client is counted as gone) when the write fails.
  boost::asio::awaitable<bool> write(tcp::socket& socket, const std::string& bytes) {
    auto [ec, n] = co_await boost::asio::async_write(socket, boost::asio::buffer(bytes),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    update([&] { bytes_written_ += n; });
    if (ec) update([&] { ++closed_by_client_; });
    co_return !ec;
  }

  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Script> scripts_;
  Responder responder_;
  std::size_t body_read_limit_ = std::numeric_limits<std::size_t>::max();
  std::vector<Received> received_;
  std::size_t connections_ = 0;
  std::size_t closed_by_client_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t answered_ = 0;
  std::size_t released_ = 0;
  std::size_t holds_met_ = 0;
  std::size_t holds_missed_ = 0;
  // Holds waiting on the mock's thread; only that thread touches this.
  std::vector<boost::asio::steady_timer*> waiters_;
};

}  // namespace lorvanta::testing

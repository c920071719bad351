#pragma once
// A TCP connection to a loopback port on an io_context of its own, for the test
// clients that write exact bytes. Each operation gives up after 20 s, so a
// server that never answers fails the test rather than hanging it.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace lorvanta::testing {

class LoopbackSocket {
 public:
  static constexpr auto kPatience = std::chrono::seconds(20);

  struct Read {
    boost::system::error_code error;
    std::size_t size = 0;
    bool timed_out = false;
  };

  explicit LoopbackSocket(unsigned short port) : socket_(context_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }

  // Writes everything; a failure shows in the reads that follow.
  void send(std::string_view bytes) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
  }

  // What one read_some brought into `into`; a read that waits past kPatience is cancelled.
  Read read_some(boost::asio::mutable_buffer into) {
    Read read;
    bool done = false;
    socket_.async_read_some(into, [&](boost::system::error_code ec, std::size_t n) {
      read.error = ec;
      read.size = n;
      done = true;
    });
    read.timed_out = !settle(done);
    return read;
  }

  // Runs the operation started on socket() until it completes, or cancels it
  // after kPatience; false when it had to be cancelled.
  bool settle(const bool& done) {
    context_.restart();
    context_.run_for(kPatience);
    if (done) return true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    context_.restart();
    context_.run();
    return false;
  }

  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace lorvanta::testing

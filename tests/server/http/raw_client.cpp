#include "raw_client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>

namespace lorvanta::http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {
constexpr auto kPatience = std::chrono::seconds(20);
}

RawClient::RawClient(unsigned short port) : socket_(context_) {
  socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  socket_.set_option(asio::ip::tcp::no_delay(true));
}

// Runs the started operation until it completes, or cancels it after kPatience.
void RawClient::settle(const bool& done) {
  context_.restart();
  context_.run_for(kPatience);
  if (!done) {
    error_code ignored;
    socket_.cancel(ignored);
    context_.restart();
    context_.run();
  }
}

void RawClient::send(std::string_view bytes) {
  error_code ignored;
  asio::write(socket_, asio::buffer(bytes), ignored);
}

void RawClient::send_bytewise(std::string_view bytes) {
  for (char c : bytes) send(std::string_view(&c, 1));
}

std::optional<bhttp::response<bhttp::string_body>> RawClient::read_response() {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  bool done = false;
  error_code result;
  bhttp::async_read(socket_, buffer_, parser, [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  settle(done);
  if (result || !done) return std::nullopt;
  return parser.release();
}

std::string RawClient::read_exact(std::size_t size) {
  std::string out;
  std::size_t have = std::min(size, buffer_.size());
  out.append(static_cast<const char*>(buffer_.data().data()), have);
  buffer_.consume(have);
  if (out.size() == size) return out;
  std::string rest(size - out.size(), '\0');
  bool done = false;
  error_code result;
  asio::async_read(socket_, asio::buffer(rest), [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  settle(done);
  if (result || !done) return {};
  return out + rest;
}

bool RawClient::read_until(std::string_view marker) {
  std::string chunk(4096, '\0');
  for (;;) {
    std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (have.find(marker) != std::string_view::npos) return true;
    bool done = false;
    error_code result;
    std::size_t got = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](error_code ec, std::size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    settle(done);
    auto space = buffer_.prepare(got);
    asio::buffer_copy(space, asio::buffer(chunk.data(), got));
    buffer_.commit(got);
    if (result) return false;
  }
}

std::optional<std::string> RawClient::read_to_close() {
  std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  std::string chunk(4096, '\0');
  for (;;) {
    bool done = false;
    error_code result;
    std::size_t got = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](error_code ec, std::size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    settle(done);
    out.append(chunk.data(), got);
    if (result == asio::error::eof || result == asio::error::connection_reset) return out;
    if (result) return std::nullopt;  // out of patience
  }
}

void RawClient::close() {
  error_code ignored;
  socket_.close(ignored);
}

}  // namespace lorvanta::http::testing

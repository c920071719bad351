/*
 * Wraps a LoopbackSocket for tests: writes go straight to it, and every read shares buffer_, so
 * bytes the HTTP parser pulled past one response are what read_exact, read_until and read_to_close
 * see first. Asynchronous reads set a done flag in their handler and pass it to settle; a flag
 * still false afterwards counts as failure.
 */
#include "raw_client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/http/read.hpp>

namespace lorvanta::http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

RawClient::RawClient(unsigned short port) : connection_(port) {}

void RawClient::send(std::string_view bytes) { connection_.send(bytes); }

void RawClient::send_bytewise(std::string_view bytes) {
  // Each byte is a separate send call; c outlives that call, so the one-char view stays valid.
  for (char c : bytes) send(std::string_view(&c, 1));
}

std::optional<bhttp::response<bhttp::string_body>> RawClient::read_response() {
  bhttp::response_parser<bhttp::string_body> parser;
  // Bodies up to 64 MiB parse; a larger one fails the read and yields nullopt.
  parser.body_limit(64 * 1024 * 1024);
  bool done = false;
  error_code result;
  bhttp::async_read(connection_.socket(), buffer_, parser, [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  connection_.settle(done);
  if (result || !done) return std::nullopt;
  return parser.release();
}

std::string RawClient::read_exact(std::size_t size) {
  std::string out;
  // Buffered bytes come first: asking for 10 with 4 buffered takes those 4 and reads 6 more; with
  // 15 buffered it takes 10 and leaves 5.
  std::size_t have = std::min(size, buffer_.size());
  out.append(static_cast<const char*>(buffer_.data().data()), have);
  buffer_.consume(have);
  if (out.size() == size) return out;
  std::string rest(size - out.size(), '\0');
  bool done = false;
  error_code result;
  asio::async_read(connection_.socket(), asio::buffer(rest), [&](error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  connection_.settle(done);
  if (result || !done) return {};
  return out + rest;
}

bool RawClient::read_until(std::string_view marker) {
  std::string chunk(4096, '\0');
  for (;;) {
    std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (have.find(marker) != std::string_view::npos) return true;
    const auto read = connection_.read_some(asio::buffer(chunk));
    // Bytes are committed before the error check, so data that arrives alongside an error still
    // lands in buffer_; nothing is consumed, so the marker stays there for later reads.
    auto space = buffer_.prepare(read.size);
    asio::buffer_copy(space, asio::buffer(chunk.data(), read.size));
    buffer_.commit(read.size);
    if (read.error) return false;
  }
}

std::optional<std::string> RawClient::read_to_close() {
  std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  std::string chunk(4096, '\0');
  for (;;) {
    const auto read = connection_.read_some(asio::buffer(chunk));
    out.append(chunk.data(), read.size);
    if (read.error == asio::error::eof || read.error == asio::error::connection_reset) return out;
    if (read.error) return std::nullopt;  // out of patience
  }
}

}  // namespace lorvanta::http::testing

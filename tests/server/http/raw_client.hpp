#pragma once
// A plain TCP client for writing exact bytes to the server and reading its
// answers with an HTTP/1.1 response parser. Reads give up after 20 s, so a
// server that never answers fails the test rather than hanging it.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_socket.hpp"

namespace lorvanta::http::testing {

class RawClient {
 public:
  explicit RawClient(unsigned short port);

  void send(std::string_view bytes);
  // One byte per write, so the server receives the request in fragments.
  void send_bytewise(std::string_view bytes);
  // The next answer, or nullopt when the connection ends (or breaks) first.
  std::optional<boost::beast::http::response<boost::beast::http::string_body>> read_response();
  // Reads exactly `size` bytes; empty on failure.
  std::string read_exact(std::size_t size);
  // Reads until what came holds `marker`; false if the connection ends (or 20 s pass) first.
  bool read_until(std::string_view marker);
  // Everything until the server closes; nullopt if it does not within 20 s.
  std::optional<std::string> read_to_close();
  void close() { connection_.close(); }

 private:
  lorvanta::testing::LoopbackSocket connection_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace lorvanta::http::testing

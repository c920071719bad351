#pragma once
// A bare HTTP/2 client (prior knowledge) over nghttp2's client session, for
// cases a full client will not produce: a body left unfinished, a vanishing
// client, stray bytes, and seeing which code a stream was reset with.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_socket.hpp"

namespace lorvanta::http::testing {

struct H2Stream {
  int status = 0;
  std::string body;
  bool closed = false;
  std::uint32_t close_code = 0;  // NGHTTP2_NO_ERROR unless reset
  std::string upload;            // body still to send
  std::size_t sent = 0;
  bool end_upload = true;  // END_STREAM after the upload
};

class H2Client {
 public:
  explicit H2Client(unsigned short port);
  ~H2Client();
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // With `end_stream` false, the request's stream stays open after `body`.
  std::int32_t submit(const std::string& method, const std::string& path, std::string body = {},
                      bool end_stream = true,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Sends what is queued.
  void flush();
  void send_raw(const std::string& bytes);
  // Resets the stream (CANCEL) and sends the reset.
  void reset(std::int32_t id);
  // Exchanges frames until the stream closes; false if the connection ends first (or 20 s pass).
  bool wait(std::int32_t id);
  // Exchanges frames until the stream has a status (an interim one included).
  bool wait_for_status(std::int32_t id);
  // Exchanges frames until at least `bytes` of the stream's body have gone out.
  bool wait_for_upload(std::int32_t id, std::size_t bytes);
  // Exchanges frames until the server closes the connection; false if it does not within 20 s.
  bool wait_for_close();
  const H2Stream& stream(std::int32_t id) { return streams_[id]; }
  void close();

 private:
  bool read_once();

  static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t*, std::size_t,
                       const std::uint8_t*, std::size_t, std::uint8_t, void*);
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t*, std::size_t, void*);
  static int on_close(nghttp2_session*, std::int32_t, std::uint32_t, void*);
  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t, std::uint32_t*,
                             nghttp2_data_source*, void*);

  lorvanta::testing::LoopbackSocket connection_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, H2Stream> streams_;
  bool ended_ = false;
  bool timed_out_ = false;
};

}  // namespace lorvanta::http::testing

/*
 * Drives an nghttp2 client session over a loopback socket. submit queues requests in the session
 * and records each stream's upload in streams_. flush drains nghttp2's output onto the socket, and
 * read_once feeds received bytes back into the session, which fills in status, body and close
 * state through the static callbacks. The wait methods alternate flush and read_once until a
 * stream condition holds or the connection ends. Every callback gets the client back from the user
 * pointer passed to open_client_session, so streams_ is what the session and the client share.
 */
#include "h2_client.hpp"

#include <boost/asio/buffer.hpp>
#include <cstring>

#include "h2_client_session.hpp"

namespace lorvanta::http::testing {

namespace asio = boost::asio;

// connection_ is declared before session_, so the socket exists before the session queues its
// SETTINGS; `this` becomes the user pointer the static callbacks cast back.
H2Client::H2Client(unsigned short port)
    : connection_(port), session_(open_client_session(this, on_header, on_data, on_close)) {}

H2Client::~H2Client() { nghttp2_session_del(session_); }

std::int32_t H2Client::submit(const std::string& method, const std::string& path, std::string body,
                              bool end_stream,
                              const std::vector<std::pair<std::string, std::string>>& headers) {
  // Pseudo-header fields must come before the caller's regular fields in an HTTP/2 header list.
  std::vector<std::pair<std::string, std::string>> all = {
      {":method", method}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
  all.insert(all.end(), headers.begin(), headers.end());
  // nv points into `all`, so `all` must stay alive through the submit call below.
  std::vector<nghttp2_nv> nv = name_values(all);
  nghttp2_data_provider provider{};
  provider.read_callback = read_upload;
  // With no body and end_stream true, no data provider is given and the HEADERS frame itself ends
  // the stream.
  const bool with_data = !body.empty() || !end_stream;
  std::int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                           with_data ? &provider : nullptr, nullptr);
  // The upload is stored after submitting; read_upload only runs when flush sends, so it always
  // finds these fields set.
  H2Stream& stream = streams_[id];
  stream.upload = std::move(body);
  stream.end_upload = end_stream;
  return id;
}

void H2Client::flush() {
  for (;;) {
    const std::uint8_t* data = nullptr;
    // A return of 0 means nothing is left to send; a negative value is an error; both end the
    // loop.
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) return;
    send_raw(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)));
  }
}

void H2Client::reset(std::int32_t id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  flush();
}

void H2Client::send_raw(const std::string& bytes) { connection_.send(bytes); }

bool H2Client::read_once() {
  std::string chunk(16384, '\0');
  const auto read = connection_.read_some(asio::buffer(chunk));
  // A timeout counts as an end and is remembered, so wait_for_close can report false.
  if (read.timed_out) {
    ended_ = true;
    timed_out_ = true;
    return false;
  }
  // Bytes that arrived together with an error are still given to the session before the end is
  // recorded.
  if (read.size > 0)
    nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(chunk.data()), read.size);
  if (read.error) ended_ = true;
  return !read.error;
}

// Sending can complete what is awaited (a stream closes once our END_STREAM
// goes out), so each round sends first and reads only if still waiting.
bool H2Client::wait(std::int32_t id) {
  for (;;) {
    flush();
    if (streams_[id].closed) return true;
    if (ended_ || !read_once()) return streams_[id].closed;
  }
}

bool H2Client::wait_for_status(std::int32_t id) {
  for (;;) {
    flush();
    if (streams_[id].status != 0) return true;
    if (ended_ || !read_once()) return streams_[id].status != 0;
  }
}

bool H2Client::wait_for_upload(std::int32_t id, std::size_t bytes) {
  for (;;) {
    flush();
    if (streams_[id].sent >= bytes) return true;
    if (ended_ || !read_once()) return streams_[id].sent >= bytes;
  }
}

bool H2Client::wait_for_close() {
  while (!ended_) {
    flush();
    read_once();
  }
  return !timed_out_;
}

void H2Client::close() { connection_.close(); }

int H2Client::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                        void* self) {
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  // Only :status is kept, and a later one overwrites an interim status such as 100.
  if (n == ":status") {
    static_cast<H2Client*>(self)->streams_[frame->hd.stream_id].status =
        std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
  }
  return 0;
}

int H2Client::on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                      std::size_t len, void* self) {
  static_cast<H2Client*>(self)->streams_[id].body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int H2Client::on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* self) {
  H2Stream& stream = static_cast<H2Client*>(self)->streams_[id];
  stream.closed = true;
  // The code the stream closed with, for example NGHTTP2_CANCEL after a reset.
  stream.close_code = code;
  return 0;
}

ssize_t H2Client::read_upload(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                              std::uint32_t* flags, nghttp2_data_source*, void* self) {
  H2Stream& stream = static_cast<H2Client*>(self)->streams_[id];
  // sent only ever grows by n, which is at most what remains, so this subtraction cannot wrap.
  std::size_t n = std::min(length, stream.upload.size() - stream.sent);
  std::memcpy(buf, stream.upload.data() + stream.sent, n);
  stream.sent += n;
  // Example: a 10-byte upload gives n = 10 and sent = 10. With end_upload it also sets EOF.
  // Without it, the next call has n = 0 and defers, so the stream stays open without END_STREAM.
  if (stream.sent == stream.upload.size()) {
    if (stream.end_upload) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (n == 0) {
      return NGHTTP2_ERR_DEFERRED;
    }
  }
  return static_cast<ssize_t>(n);
}

}  // namespace lorvanta::http::testing

#pragma once
// One HTTP/2 server session over nghttp2, without a socket: bytes from the
// client go in through receive(), bytes for the client come out of send().
// It keeps the stream table, checks the header limits, refuses streams beyond
// the advertised limit, and hands complete request heads over as ready
// streams; answering them is the caller's job (submit, and for a streamed
// answer one chunk at a time through the stream's `bytes`).
//
// The nghttp2 callbacks never throw: what their bodies throw is kept and the
// call that ran them reports failure; take_failure() hands it over.

#include <nghttp2/nghttp2.h>

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/wakeup.hpp"
#include "server/http/exchange.hpp"
#include "server/http/server.hpp"

namespace lorvanta::http {

struct Http2Stream {
  Http2Stream(std::int32_t stream_id, const boost::asio::any_io_executor& executor)
      : id(stream_id), body_ready(executor), chunk_taken(executor) {}

  std::int32_t id;
  Request request;
  std::size_t header_bytes = 0;
  std::size_t header_count = 0;
  // Its header fields went beyond the limits: answered 431 (or reset, in
  // trailers) and no further field of it is looked at.
  bool headers_too_large = false;
  bool answered_431 = false;
  bool started = false;

  // Request body: pieces received and not yet pulled; their stream-level
  // flow-control credit is returned only when the handler pulls them.
  std::deque<std::string> pieces;
  bool body_ended = false;
  bool discard_body = false;
  bool expects_continue = false;  // "expect: 100-continue", answered on the first pull
  net::Wakeup body_ready;

  // Response body: complete bytes, or the one chunk of a stream being sent.
  bool streamed = false;
  std::string bytes;
  std::size_t offset = 0;
  bool source_ended = false;
  bool deferred = false;
  net::Wakeup chunk_taken;

  bool closed = false;
};

// Header fields handed to nghttp2, which copies them on submission: the texts
// are kept here and the name/value pairs point into them.
class Http2Fields {
 public:
  void add(std::string name, std::string value);
  std::vector<nghttp2_nv> pairs();

 private:
  std::vector<std::string> texts_;
};

// What submitting an answer left to do.
enum class Http2Submission {
  failed,     // nghttp2 refused it: the stream is to be reset
  complete,   // head and bytes (if any) are queued
  pump_body,  // the head is queued; the stream body is to be pulled chunk by chunk
};

class Http2Session {
 public:
  // The most bytes the caller hands over in one receive(): streams one call
  // opens beyond the advertised limit are held until their refusal, and this
  // bounds how many there can be.
  static constexpr std::size_t kMostReceiveBytes = 32 * 1024;

  // Stream wake-ups run on `executor`.
  Http2Session(boost::asio::any_io_executor executor, const ServeOptions& options);
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Creates the session and queues its SETTINGS; false if nghttp2 cannot.
  bool open();

  // Takes bytes from the client; false when the session failed (a protocol
  // error, or a failure to take).
  bool receive(const std::uint8_t* data, std::size_t size);
  // Appends what is queued for the client to `out`, until it holds at least
  // `batch` bytes or nothing is left; false when the session failed.
  bool send(std::string& out, std::size_t batch);
  // Whether the session still reads or writes: once not, it is done.
  bool wants_io() const noexcept;

  // What a callback threw, once; null if nothing.
  std::exception_ptr take_failure() noexcept { return std::exchange(failure_, nullptr); }

  // Streams whose request heads are complete, since the last call.
  std::vector<std::shared_ptr<Http2Stream>> take_ready() { return std::exchange(ready_, {}); }
  // Marks every stream closed and wakes whoever waits on one.
  void close_streams();

  // Submits the answer's head (and complete bytes); `head_only` leaves the body out.
  Http2Submission submit(Http2Stream& stream, Response& response, bool head_only);
  // Queues the interim 100 answer.
  void submit_continue(Http2Stream& stream);
  void reset(Http2Stream& stream, std::uint32_t error_code);
  // Drops the body pieces not pulled and returns their credit; later pieces are dropped on arrival.
  void drop_body(Http2Stream& stream);
  // Returns the stream-level credit of a pulled piece.
  void consume(Http2Stream& stream, std::size_t bytes);
  // Tells nghttp2 a deferred answer has bytes again.
  void resume_data(Http2Stream& stream);

 private:
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const noexcept { nghttp2_session_del(session); }
  };

  // Runs the body of an nghttp2 callback: what it throws fails the session
  // instead of unwinding through the library.
  template <class Body>
  auto guarded(Body&& body) noexcept -> decltype(body()) {
    try {
      return body();
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }
  int refuse_headers(Http2Stream& stream, bool request);
  bool send_answer_first(std::int32_t id);
  Http2Stream* find(std::int32_t id);

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) noexcept;
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t flags, void* self) noexcept;
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) noexcept;
  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t len, void* self) noexcept;
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* self) noexcept;
  static ssize_t provide_response_data(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf,
                                       std::size_t length, std::uint32_t* data_flags,
                                       nghttp2_data_source* source, void* self) noexcept;

  boost::asio::any_io_executor executor_;
  ServeOptions options_;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
  std::unordered_map<std::int32_t, std::shared_ptr<Http2Stream>> streams_;
  std::vector<std::shared_ptr<Http2Stream>> ready_;
  bool limit_advertised_ = false;
  // A stream whose 431 answer must leave the session before its header block
  // is skipped, and the frames taken out of the session for it, sent first.
  std::int32_t answer_first_ = 0;
  std::string sent_early_;
  std::exception_ptr failure_;
};

}  // namespace lorvanta::http

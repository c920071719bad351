#include "server/http/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "server/http/request_target.hpp"
#include "server/http/response_rules.hpp"
#include "server/http/wakeup.hpp"

namespace lorvanta::http {
namespace {

namespace asio = boost::asio;

constexpr std::int32_t kStreamWindow = 256 * 1024;
constexpr std::int32_t kConnectionWindow = 1024 * 1024;
constexpr std::size_t kReadBytes = 32 * 1024;
constexpr std::size_t kWriteBatchBytes = 64 * 1024;
// nghttp2 takes a stream beyond the concurrency limit that the client was told
// for a connection error, which would lose every stream in flight. So the
// session is told a higher limit than the client (the SETTINGS frame is
// rewritten as it leaves), and streams beyond the client's limit are refused
// one by one. The margin holds every stream that one read can open (a HEADERS
// frame takes at least its 9-byte head) while their refusals wait to go out.
constexpr std::uint32_t kRefusalMargin = kReadBytes / 9 + 1;

std::uint32_t session_stream_limit(std::uint32_t advertised) {
  constexpr std::uint32_t kMost = 0x7fffffff;
  return advertised > kMost - kRefusalMargin ? kMost : advertised + kRefusalMargin;
}

// Sets the MAX_CONCURRENT_STREAMS value of the SETTINGS frame that `bytes` start with.
bool advertise_stream_limit(std::string& bytes, std::uint32_t limit) {
  auto byte = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]));
  };
  if (bytes.size() < 9) return false;
  const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
  const bool stream_zero = (byte(5) | byte(6) | byte(7) | byte(8)) == 0;
  if (byte(3) != NGHTTP2_SETTINGS || (byte(4) & NGHTTP2_FLAG_ACK) != 0 || !stream_zero ||
      bytes.size() < 9 + length)
    return false;
  for (std::size_t at = 9; at + 6 <= 9 + length; at += 6) {
    if (((byte(at) << 8) | byte(at + 1)) != NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) continue;
    for (std::size_t i = 0; i < 4; ++i) bytes[at + 2 + i] = static_cast<char>(limit >> (24 - 8 * i));
    return true;
  }
  return false;
}

// The client's address and port, for log lines.
std::string describe_peer(const asio::ip::tcp::socket& socket) noexcept {
  try {
    boost::system::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored);
    if (peer.address().is_v6()) return fmt::format("[{}]:{}", peer.address().to_string(), peer.port());
    return fmt::format("{}:{}", peer.address().to_string(), peer.port());
  } catch (...) {
    return {};
  }
}

struct Stream {
  Stream(std::int32_t stream_id, const asio::any_io_executor& executor)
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
  Wakeup body_ready;

  // Response body: complete bytes, or the one chunk of a stream being sent.
  bool streamed = false;
  std::string bytes;
  std::size_t offset = 0;
  bool source_ended = false;
  bool deferred = false;
  Wakeup chunk_taken;

  bool closed = false;
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(std::shared_ptr<Link> link, std::shared_ptr<const Handler> handler, ServeOptions options)
      : link_(std::move(link)),
        handler_(std::move(handler)),
        options_(options),
        write_wanted_(link_->socket().get_executor()) {}
  ~Http2Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  asio::awaitable<void> run(std::string initial);
  asio::awaitable<BodyPiece> next_body_piece(Stream& stream);

 private:
  bool open_session();
  bool receive(const std::uint8_t* data, std::size_t size);
  void start_ready_streams();
  asio::awaitable<void> write_loop(std::shared_ptr<Http2Connection> self);
  asio::awaitable<void> run_stream(std::shared_ptr<Http2Connection> self, std::shared_ptr<Stream> stream);
  // Submits the answer's head (and bytes); true when a stream body is to be pumped.
  std::optional<bool> submit(Stream& stream, Response& response, bool head_only);
  void drop_body(Stream& stream);
  asio::awaitable<void> pump(Stream& stream, BodySource& source);
  void reset(Stream& stream);
  void end();
  // Ends the connection over something thrown while serving it, logging the first such failure.
  void fail(std::exception_ptr failure) noexcept;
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
  int refuse_headers(Stream& stream, bool request);
  void send_answer_first(std::int32_t id);
  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) noexcept;
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t flags, void* self) noexcept;
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) noexcept;
  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t len, void* self) noexcept;
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* self) noexcept;
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void* self) noexcept;

  std::shared_ptr<Link> link_;
  std::shared_ptr<const Handler> handler_;
  ServeOptions options_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::vector<std::shared_ptr<Stream>> ready_;
  Wakeup write_wanted_;
  bool closed_ = false;
  bool writing_ = false;
  bool writer_done_ = false;
  Wakeup* writer_exit_ = nullptr;
  bool limit_advertised_ = false;
  // A stream whose 431 answer must leave the session before its header block
  // is skipped, and the frames taken out of the session for it, sent first.
  std::int32_t answer_first_ = 0;
  std::string sent_early_;
  std::string peer_;
  // What an nghttp2 callback threw, for the caller of the session to fail with.
  std::exception_ptr failure_;
  bool failed_ = false;
  // Handlers and response streams busy with something else than the client.
  std::size_t busy_ = 0;
  // Stream handlers (and their answer streams) still running.
  std::size_t running_ = 0;
};

class Http2Body final : public BodySource {
 public:
  Http2Body(std::shared_ptr<Http2Connection> connection, std::shared_ptr<Stream> stream)
      : connection_(std::move(connection)), stream_(std::move(stream)) {}
  asio::awaitable<BodyPiece> next() override { return connection_->next_body_piece(*stream_); }

 private:
  std::shared_ptr<Http2Connection> connection_;
  std::shared_ptr<Stream> stream_;
};

Http2Connection* of(void* self) { return static_cast<Http2Connection*>(self); }

bool Http2Connection::open_session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Closed streams are kept for the priority tree up to the session's stream
  // limit, which is higher than the client's: keep none.
  nghttp2_option_set_no_closed_streams(option, 1);
  int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    session_ = nullptr;
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, session_stream_limit(options_.max_concurrent_streams)},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(options_.max_header_bytes)},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

asio::awaitable<void> Http2Connection::run(std::string initial) {
  peer_ = describe_peer(link_->socket());
  if (!open_session()) {
    link_->stop();
    link_->close();
    co_return;
  }
  Wakeup writer_exit(link_->socket().get_executor());
  bool writer_started = false;
  try {
    link_->set_expiry_check([this] { return busy_ == 0 || writing_; }, options_.client_timeout);
    link_->arm(options_.client_timeout);
    writer_exit_ = &writer_exit;
    asio::co_spawn(link_->socket().get_executor(), write_loop(shared_from_this()), asio::detached);
    writer_started = true;

    bool ok = receive(reinterpret_cast<const std::uint8_t*>(initial.data()), initial.size());
    bool peer_gone = false;
    std::vector<std::uint8_t> buffer(kReadBytes);
    while (ok && !closed_ && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_))) {
      auto [ec, n] =
          co_await link_->socket().async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        peer_gone = true;
        break;
      }
      link_->arm(options_.client_timeout);
      ok = receive(buffer.data(), n);
    }
    // The session is done: let the writer send what is queued (a GOAWAY, say) first.
    if (ok && !peer_gone && !closed_) {
      write_wanted_.notify();
      while (!writer_done_) co_await writer_exit.wait();
    }
  } catch (...) {
    fail(std::current_exception());
  }
  end();
  try {
    while (writer_started && !writer_done_) co_await writer_exit.wait();
  } catch (...) {
    fail(std::current_exception());
  }
  writer_exit_ = nullptr;
  link_->stop();
}

void Http2Connection::fail(std::exception_ptr failure) noexcept {
  if (!failed_) {
    failed_ = true;
    try {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        log::error("lorvanta::server", "Connection failed (peer={}): {}", peer_, e.what());
      } catch (...) {
        log::error("lorvanta::server", "Connection failed (peer={})", peer_);
      }
    } catch (...) {
    }
  }
  end();
}

bool Http2Connection::receive(const std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t rv = nghttp2_session_mem_recv(session_, data, size);
    if (failure_) {
      fail(std::exchange(failure_, nullptr));
      return false;
    }
    if (rv < 0) return false;
    data += rv;
    size -= static_cast<std::size_t>(rv);
    if (answer_first_ == 0) break;
    send_answer_first(std::exchange(answer_first_, 0));
    if (closed_) return false;
  }
  start_ready_streams();
  write_wanted_.notify();
  return true;
}

// The session stopped reading at a stream's 431 answer: its frames up to that
// answer are taken out now, because skipping the rest of the header block
// resets the stream, and nghttp2 drops an answer queued before a reset. The
// frames before it are control frames and answer heads: nghttp2 sends those
// ahead of any body.
void Http2Connection::send_answer_first(std::int32_t id) {
  while (nghttp2_session_get_stream_local_close(session_, id) == 0) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (failure_) fail(std::exchange(failure_, nullptr));
    if (n <= 0) break;
    sent_early_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
}

void Http2Connection::start_ready_streams() {
  std::vector<std::shared_ptr<Stream>> ready;
  ready.swap(ready_);
  for (auto& stream : ready) {
    if (stream->closed || closed_) continue;
    // Handlers of streams the client has reset may still run: their number is
    // bounded too, so opening and resetting streams cannot pile them up.
    if (running_ >= options_.max_concurrent_streams) {
      drop_body(*stream);
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_REFUSED_STREAM);
      continue;
    }
    ++busy_;
    ++running_;
    asio::co_spawn(link_->socket().get_executor(), run_stream(shared_from_this(), stream),
                   [self = shared_from_this()](std::exception_ptr) { --self->running_; });
  }
}

asio::awaitable<void> Http2Connection::write_loop(std::shared_ptr<Http2Connection> /*held*/) {
  try {
    std::string out;
    while (!closed_) {
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
      out = std::exchange(sent_early_, std::string());
      while (out.size() < kWriteBatchBytes) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
          if (failure_) fail(std::exchange(failure_, nullptr));
          closed_ = true;
          break;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (closed_) break;
      if (out.empty()) {
        co_await write_wanted_.wait();
        continue;
      }
      if (!limit_advertised_) {
        // The session's first frame is its SETTINGS.
        if (!advertise_stream_limit(out, options_.max_concurrent_streams)) {
          fail(std::make_exception_ptr(
              std::logic_error("the HTTP/2 session did not begin with its SETTINGS")));
          break;
        }
        limit_advertised_ = true;
      }
      writing_ = true;
      link_->arm(options_.client_timeout);
      auto [ec, n] =
          co_await asio::async_write(link_->socket(), asio::buffer(out), asio::as_tuple(asio::use_awaitable));
      writing_ = false;
      if (ec) break;
      link_->arm(options_.client_timeout);
    }
  } catch (...) {
    fail(std::current_exception());
  }
  writer_done_ = true;
  end();
  if (writer_exit_ != nullptr) writer_exit_->notify();
}

void Http2Connection::end() {
  if (!closed_) closed_ = true;
  link_->close();
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    stream->body_ready.notify();
    stream->chunk_taken.notify();
  }
  write_wanted_.notify();
}

void Http2Connection::drop_body(Stream& stream) {
  stream.discard_body = true;
  std::size_t left = 0;
  for (const std::string& piece : stream.pieces) left += piece.size();
  stream.pieces.clear();
  if (left > 0) nghttp2_session_consume_stream(session_, stream.id, left);
}

void Http2Connection::reset(Stream& stream) {
  if (closed_ || stream.closed) return;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
  write_wanted_.notify();
}

asio::awaitable<void> Http2Connection::run_stream(std::shared_ptr<Http2Connection> self,
                                                  std::shared_ptr<Stream> stream) {
  try {
    stream->request.body = std::make_unique<Http2Body>(self, stream);
    const bool head_only = stream->request.method == "HEAD";
    std::optional<Response> response;
    try {
      response.emplace(co_await (*handler_)(std::move(stream->request)));
    } catch (const std::exception& e) {
      log::error("lorvanta::server", "Request handler failed: {}", e.what());
    } catch (...) {
      log::error("lorvanta::server", "Request handler failed");
    }
    --busy_;
    if (closed_ || stream->closed) co_return;
    // Whatever of the body the handler left is dropped, and its credit returned.
    drop_body(*stream);
    if (!response) {
      reset(*stream);
      co_return;
    }
    std::optional<bool> pump_needed = submit(*stream, *response, head_only);
    if (!pump_needed) {
      reset(*stream);
      co_return;
    }
    if (*pump_needed) {
      ++busy_;
      co_await pump(*stream, *std::get<std::unique_ptr<BodySource>>(response->body));
      --busy_;
    }
  } catch (...) {
    fail(std::current_exception());
  }
}

std::optional<bool> Http2Connection::submit(Stream& stream, Response& response, bool head_only) {
  const bool body_allowed = status_allows_body(response.status);
  std::vector<std::string> texts;
  texts.reserve(2 * response.headers.size() + 6);
  auto add = [&texts](std::string name, std::string value) {
    texts.push_back(std::move(name));
    texts.push_back(std::move(value));
  };
  add(":status", std::to_string(response.status));
  bool has_date = false;
  for (const Header& header : response.headers) {
    if (is_transport_header(header.name) || header.name.empty() || !is_safe_header_text(header.name) ||
        !is_safe_header_text(header.value))
      continue;
    std::string name = header.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    has_date = has_date || name == "date";
    add(std::move(name), header.value);
  }
  if (!has_date) add("date", std::string(http_date()));

  stream.streamed = std::holds_alternative<std::unique_ptr<BodySource>>(response.body);
  bool with_data = false;
  if (!stream.streamed) {
    stream.bytes = std::move(std::get<std::string>(response.body));
    response.body = std::string();
    if (body_allowed) add("content-length", std::to_string(stream.bytes.size()));
    with_data = body_allowed && !head_only && !stream.bytes.empty();
  } else {
    with_data = body_allowed && !head_only;
  }

  std::vector<nghttp2_nv> nv;
  nv.reserve(texts.size() / 2);
  for (std::size_t i = 0; i < texts.size(); i += 2) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(texts[i].data()),
                  reinterpret_cast<std::uint8_t*>(texts[i + 1].data()), texts[i].size(), texts[i + 1].size(),
                  NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_body;
  int rv =
      nghttp2_submit_response(session_, stream.id, nv.data(), nv.size(), with_data ? &provider : nullptr);
  write_wanted_.notify();
  if (rv != 0) return std::nullopt;
  return stream.streamed && with_data;
}

asio::awaitable<void> Http2Connection::pump(Stream& stream, BodySource& source) {
  for (;;) {
    std::optional<BodyPiece> piece;
    try {
      piece.emplace(co_await source.next());
    } catch (const std::exception& e) {
      log::error("lorvanta::server", "Response stream failed: {}", e.what());
    } catch (...) {
      log::error("lorvanta::server", "Response stream failed");
    }
    if (closed_ || stream.closed) co_return;
    if (!piece || std::holds_alternative<BodyError>(*piece)) {
      reset(stream);
      co_return;
    }
    if (auto* chunk = std::get_if<BodyChunk>(&*piece)) {
      if (chunk->bytes.empty()) continue;
      stream.bytes = std::move(chunk->bytes);
      stream.offset = 0;
    } else {
      stream.source_ended = true;
    }
    if (stream.deferred) {
      stream.deferred = false;
      nghttp2_session_resume_data(session_, stream.id);
    }
    write_wanted_.notify();
    if (stream.source_ended) co_return;
    --busy_;
    while (!stream.bytes.empty() && !stream.closed && !closed_) co_await stream.chunk_taken.wait();
    ++busy_;
    if (closed_ || stream.closed) co_return;
  }
}

asio::awaitable<BodyPiece> Http2Connection::next_body_piece(Stream& stream) {
  if (stream.expects_continue) {
    stream.expects_continue = false;
    if (!stream.body_ended && !stream.closed && !closed_) {
      static const std::string status = "100";
      nghttp2_nv nv[] = {{const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
                          const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(status.data())), 7,
                          status.size(), NGHTTP2_NV_FLAG_NONE}};
      nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, stream.id, nullptr, nv, 1, nullptr);
      write_wanted_.notify();
    }
  }
  for (;;) {
    if (!stream.pieces.empty()) {
      std::string piece = std::move(stream.pieces.front());
      stream.pieces.pop_front();
      if (!closed_ && !stream.closed) {
        nghttp2_session_consume_stream(session_, stream.id, piece.size());
        write_wanted_.notify();
      }
      co_return BodyChunk{std::move(piece)};
    }
    if (stream.body_ended) co_return BodyEnd{};
    if (stream.discard_body) co_return BodyError{"the request is over"};
    if (closed_) co_return BodyError{"the connection was closed"};
    if (stream.closed) co_return BodyError{"the stream was reset"};
    --busy_;
    co_await stream.body_ready.wait();
    ++busy_;
  }
}

int Http2Connection::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame,
                                      void* self) noexcept {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Http2Connection& c = *of(self);
  return c.guarded([&] {
    const std::int32_t id = frame->hd.stream_id;
    if (c.streams_.size() >= c.options_.max_concurrent_streams) {
      // One stream more than the client was allowed: that one is refused, and
      // its header block skipped.
      if (nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM) != 0)
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
    }
    c.streams_[id] = std::make_shared<Stream>(id, c.link_->socket().get_executor());
    return 0;
  });
}

// Once a stream's header fields pass the limits, the rest of its header block
// is skipped: failing the header callback makes nghttp2 only decode what is
// left (keeping the compression state) without checking or handing over the
// fields, which could be one byte each on the wire and kilobytes each decoded.
// A request is answered 431 first: the session pauses at the field that passed
// the limits, the answer leaves it (send_answer_first), and at the next field
// the stream is reset with NO_ERROR, which tells the client to stop sending
// the request. Fields beyond the limits in trailers reset the stream.
int Http2Connection::refuse_headers(Stream& stream, bool request) {
  stream.headers_too_large = true;
  drop_body(stream);
  if (!request) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  static constexpr char kName[] = ":status";
  static constexpr char kStatus[] = "431";
  nghttp2_nv nv[] = {{const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(kName)),
                      const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(kStatus)),
                      sizeof kName - 1, sizeof kStatus - 1, NGHTTP2_NV_FLAG_NONE}};
  if (nghttp2_submit_response(session_, stream.id, nv, 1, nullptr) != 0)
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  stream.answered_431 = true;
  answer_first_ = stream.id;
  return NGHTTP2_ERR_PAUSE;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                               std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                               std::uint8_t, void* self) noexcept {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  Http2Connection& c = *of(self);
  return c.guarded([&] {
    Stream* stream = c.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    const bool request = frame->headers.cat == NGHTTP2_HCAT_REQUEST;
    if (stream->headers_too_large) {
      if (stream->answered_431 &&
          nghttp2_submit_rst_stream(c.session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR) != 0)
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
    }
    // Trailer fields count against the same limits; their values are not kept.
    stream->header_bytes += namelen + valuelen;
    stream->header_count += 1;
    if (stream->header_bytes > c.options_.max_header_bytes ||
        stream->header_count > c.options_.max_header_count)
      return c.refuse_headers(*stream, request);
    if (!request) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n.starts_with(':')) {
      if (n == ":method") stream->request.method = std::string(v);
      if (n == ":path") split_target(v, stream->request.path, stream->request.query);
      return 0;
    }
    if (n == "expect" && equals_ignoring_ascii_case(v, "100-continue")) stream->expects_continue = true;
    stream->request.headers.add(std::string(n), std::string(v));
    return 0;
  });
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) noexcept {
  Http2Connection& c = *of(self);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  return c.guarded([&] {
    auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    Stream& stream = *it->second;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      stream.body_ended = true;
      stream.body_ready.notify();
    }
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST || stream.started)
      return 0;
    if (stream.headers_too_large) {
      // The field that passed the limits was the block's last: what is left
      // of the request is refused.
      if (!stream.body_ended &&
          nghttp2_submit_rst_stream(c.session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR) != 0)
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      return 0;
    }
    stream.started = true;
    c.ready_.push_back(it->second);
    return 0;
  });
}

int Http2Connection::on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                        const std::uint8_t* data, std::size_t len, void* self) noexcept {
  Http2Connection& c = *of(self);
  return c.guarded([&] {
    // The connection-level credit goes back at once: one stream whose handler
    // does not read must not stall the others.
    nghttp2_session_consume_connection(session, len);
    Stream* stream = c.find(stream_id);
    if (stream == nullptr || stream->discard_body) {
      nghttp2_session_consume_stream(session, stream_id, len);
      return 0;
    }
    stream->pieces.emplace_back(reinterpret_cast<const char*>(data), len);
    stream->body_ready.notify();
    return 0;
  });
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                                     void* self) noexcept {
  Http2Connection& c = *of(self);
  return c.guarded([&] {
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    // Taken out of the map first, so the stream is gone even if a wake-up fails.
    std::shared_ptr<Stream> stream = std::move(it->second);
    c.streams_.erase(it);
    stream->closed = true;
    stream->body_ready.notify();
    stream->chunk_taken.notify();
    return 0;
  });
}

ssize_t Http2Connection::read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                                   std::uint32_t* data_flags, nghttp2_data_source* source,
                                   void* self) noexcept {
  return of(self)->guarded([&]() -> ssize_t {
    Stream& stream = *static_cast<Stream*>(source->ptr);
    std::size_t left = stream.bytes.size() - stream.offset;
    if (left > 0) {
      std::size_t n = std::min(left, length);
      std::memcpy(buf, stream.bytes.data() + stream.offset, n);
      stream.offset += n;
      if (stream.offset == stream.bytes.size()) {
        if (stream.streamed) {
          stream.bytes.clear();
          stream.offset = 0;
          stream.chunk_taken.notify();
        } else {
          *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        }
      }
      return static_cast<ssize_t>(n);
    }
    if (!stream.streamed || stream.source_ended) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    stream.deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  });
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Link> link, std::string initial,
                                  std::shared_ptr<const Handler> handler, ServeOptions options) {
  auto connection = std::make_shared<Http2Connection>(std::move(link), std::move(handler), options);
  co_await connection->run(std::move(initial));
}

}  // namespace lorvanta::http

#include "server/http/http2_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "net/wakeup.hpp"
#include "server/http/http2_session.hpp"
#include "server/http/pull_unless.hpp"

namespace lorvanta::http {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kWriteBatchBytes = 64 * 1024;
// The most pieces, and the bytes after which no more, that an answer stream
// hands over at once.
constexpr std::size_t kReadyPieces = 256;
constexpr std::size_t kReadyBytes = 64 * 1024;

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

// Counts a handler or an answer stream as busy with something else than the
// client for as long as it lives; the connection may not expire meanwhile.
class BusyScope {
 public:
  explicit BusyScope(std::size_t& count) noexcept : count_(&count) { ++*count_; }
  BusyScope(BusyScope&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  BusyScope& operator=(BusyScope&&) = delete;
  ~BusyScope() {
    if (count_ != nullptr) --*count_;
  }

 private:
  std::size_t* count_;
};

// Inside a busy handler or answer stream: waiting on the client, so not busy
// for as long as it lives.
class ClientWaitScope {
 public:
  explicit ClientWaitScope(std::size_t& count) noexcept : count_(count) { --count_; }
  ClientWaitScope(const ClientWaitScope&) = delete;
  ClientWaitScope& operator=(const ClientWaitScope&) = delete;
  ~ClientWaitScope() { ++count_; }

 private:
  std::size_t& count_;
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(std::shared_ptr<Link> link, std::shared_ptr<const Handler> handler, ServeOptions options)
      : link_(std::move(link)),
        handler_(std::move(handler)),
        options_(options),
        session_(link_->socket().get_executor(), options_),
        write_wanted_(link_->socket().get_executor()) {}
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  asio::awaitable<void> run(std::string initial);
  asio::awaitable<net::BodyPiece> next_body_piece(Http2Stream& stream);

 private:
  bool receive(const std::uint8_t* data, std::size_t size);
  void start_ready_streams();
  asio::awaitable<void> write_loop(std::shared_ptr<Http2Connection> self);
  asio::awaitable<void> run_stream(std::shared_ptr<Http2Connection> self, std::shared_ptr<Http2Stream> stream,
                                   BusyScope busy);
  // The handler's answer, or none if it threw; busy while it runs.
  asio::awaitable<std::optional<Response>> answer(Request request, BusyScope busy);
  asio::awaitable<void> pump(Http2Stream& stream, net::BodySource& source);
  // Hands the source's pieces to the session, those ready at once together;
  // false when the answer ended early.
  asio::awaitable<bool> feed(Http2Stream& stream, net::BodySource& source);
  // Puts `piece`, and what the source has ready after it (bounded), in the
  // stream's bytes; false when the body failed among them.
  static bool take_ready(Http2Stream& stream, net::BodySource& source, net::BodyPiece piece);
  static void log_stream_failure(std::exception_ptr failure) noexcept;
  // Returns once the client has reset the stream or the connection has ended,
  // or when cancelled.
  asio::awaitable<void> stream_gone(Http2Stream& stream);
  void reset(Http2Stream& stream);
  void end();
  // Ends the connection over something thrown while serving it, logging the first such failure.
  void fail(std::exception_ptr failure) noexcept;
  // Fails the connection with what the session's callbacks threw, if anything.
  void take_session_failure() noexcept;

  std::shared_ptr<Link> link_;
  std::shared_ptr<const Handler> handler_;
  ServeOptions options_;
  Http2Session session_;
  net::Wakeup write_wanted_;
  bool closed_ = false;
  bool writing_ = false;
  bool writer_done_ = false;
  net::Wakeup* writer_exit_ = nullptr;
  std::string peer_;
  bool failed_ = false;
  // Handlers and response streams busy with something else than the client.
  std::size_t busy_ = 0;
  // Stream handlers (and their answer streams) still running.
  std::size_t running_ = 0;
};

class Http2Body final : public net::BodySource {
 public:
  Http2Body(std::shared_ptr<Http2Connection> connection, std::shared_ptr<Http2Stream> stream)
      : connection_(std::move(connection)), stream_(std::move(stream)) {}
  asio::awaitable<net::BodyPiece> next() override { return connection_->next_body_piece(*stream_); }

 private:
  std::shared_ptr<Http2Connection> connection_;
  std::shared_ptr<Http2Stream> stream_;
};

asio::awaitable<void> Http2Connection::run(std::string initial) {
  peer_ = describe_peer(link_->socket());
  if (!session_.open()) {
    link_->stop();
    link_->close();
    co_return;
  }
  net::Wakeup writer_exit(link_->socket().get_executor());
  bool writer_started = false;
  try {
    link_->set_expiry_check([this] { return busy_ == 0 || writing_; }, options_.client_timeout);
    link_->arm(options_.client_timeout);
    writer_exit_ = &writer_exit;
    asio::co_spawn(link_->socket().get_executor(), write_loop(shared_from_this()), asio::detached);
    writer_started = true;

    bool ok = receive(reinterpret_cast<const std::uint8_t*>(initial.data()), initial.size());
    bool peer_gone = false;
    std::vector<std::uint8_t> buffer(Http2Session::kMostReceiveBytes);
    while (ok && !closed_ && session_.wants_io()) {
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

void Http2Connection::take_session_failure() noexcept {
  if (std::exception_ptr failure = session_.take_failure()) fail(std::move(failure));
}

bool Http2Connection::receive(const std::uint8_t* data, std::size_t size) {
  if (!session_.receive(data, size)) {
    take_session_failure();
    return false;
  }
  if (closed_) return false;
  start_ready_streams();
  write_wanted_.notify();
  return true;
}

void Http2Connection::start_ready_streams() {
  for (auto& stream : session_.take_ready()) {
    if (stream->closed || closed_) continue;
    // Handlers of streams the client has reset may still run: their number is
    // bounded too, so opening and resetting streams cannot pile them up.
    if (running_ >= options_.max_concurrent_streams) {
      session_.drop_body(*stream);
      session_.reset(*stream, NGHTTP2_REFUSED_STREAM);
      continue;
    }
    ++running_;
    asio::co_spawn(link_->socket().get_executor(), run_stream(shared_from_this(), stream, BusyScope(busy_)),
                   [self = shared_from_this()](std::exception_ptr) { --self->running_; });
  }
}

asio::awaitable<void> Http2Connection::write_loop(std::shared_ptr<Http2Connection> /*held*/) {
  try {
    std::string out;
    while (!closed_) {
      if (!session_.wants_io()) break;
      out.clear();
      if (!session_.send(out, kWriteBatchBytes)) {
        take_session_failure();
        closed_ = true;
        break;
      }
      if (out.empty()) {
        co_await write_wanted_.wait();
        continue;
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
  session_.close_streams();
  write_wanted_.notify();
}

void Http2Connection::reset(Http2Stream& stream) {
  if (closed_ || stream.closed) return;
  session_.reset(stream, NGHTTP2_INTERNAL_ERROR);
  write_wanted_.notify();
}

asio::awaitable<std::optional<Response>> Http2Connection::answer(Request request, BusyScope /*busy*/) {
  try {
    co_return co_await (*handler_)(std::move(request));
  } catch (const std::exception& e) {
    log::error("lorvanta::server", "Request handler failed: {}", e.what());
  } catch (...) {
    log::error("lorvanta::server", "Request handler failed");
  }
  co_return std::nullopt;
}

asio::awaitable<void> Http2Connection::run_stream(std::shared_ptr<Http2Connection> self,
                                                  std::shared_ptr<Http2Stream> stream, BusyScope busy) {
  try {
    stream->request.body = std::make_unique<Http2Body>(self, stream);
    const bool head_only = stream->request.method == "HEAD";
    std::optional<Response> response = co_await answer(std::move(stream->request), std::move(busy));
    if (closed_ || stream->closed) co_return;
    // Whatever of the body the handler left is dropped, and its credit returned.
    session_.drop_body(*stream);
    if (!response) {
      reset(*stream);
      co_return;
    }
    const Http2Submission submission = session_.submit(*stream, *response, head_only);
    write_wanted_.notify();
    if (submission == Http2Submission::failed) {
      reset(*stream);
      co_return;
    }
    if (submission == Http2Submission::pump_body) {
      BusyScope pumping(busy_);
      co_await pump(*stream, *std::get<std::unique_ptr<net::BodySource>>(response->body));
    }
  } catch (...) {
    fail(std::current_exception());
  }
}

asio::awaitable<void> Http2Connection::pump(Http2Stream& stream, net::BodySource& source) {
  // One watch for the whole answer: a client that resets the stream or leaves
  // cancels the pull it waits on, so the source (and what it waits on) is
  // released at once.
  co_await run_unless(feed(stream, source), stream_gone(stream));
}

asio::awaitable<bool> Http2Connection::feed(Http2Stream& stream, net::BodySource& source) {
  for (;;) {
    bool failed = false;
    try {
      // What is ready already (before the head has left, too) needs no wait.
      std::optional<net::BodyPiece> piece = source.next_ready();
      if (!piece) piece = co_await source.next();
      if (!closed_ && !stream.closed) failed = !take_ready(stream, source, std::move(*piece));
    } catch (...) {
      // A pull cancelled because the stream is gone is no failure of the source.
      if (closed_ || stream.closed) co_return false;
      log_stream_failure(std::current_exception());
      failed = true;
    }
    if (closed_ || stream.closed) co_return false;
    if (failed && stream.bytes.empty()) {
      reset(stream);
      co_return false;
    }
    if (stream.bytes.empty() && !stream.source_ended) continue;
    if (stream.deferred) {
      stream.deferred = false;
      session_.resume_data(stream);
    }
    write_wanted_.notify();
    if (stream.source_ended) co_return true;
    {
      ClientWaitScope waiting(busy_);
      while (!stream.bytes.empty() && !stream.closed && !closed_) co_await stream.chunk_taken.wait();
    }
    if (closed_ || stream.closed) co_return false;
    // The bytes before a failure have been sent; now the stream is reset.
    if (failed) {
      reset(stream);
      co_return false;
    }
  }
}

bool Http2Connection::take_ready(Http2Stream& stream, net::BodySource& source, net::BodyPiece piece) {
  std::size_t taken = 0;
  for (;;) {
    ++taken;
    if (auto* chunk = std::get_if<net::BodyChunk>(&piece)) {
      if (stream.bytes.empty()) {
        stream.bytes = std::move(chunk->bytes);
        stream.offset = 0;
      } else {
        stream.bytes.append(chunk->bytes);
      }
    } else if (std::holds_alternative<net::BodyEnd>(piece)) {
      // With the last bytes, so that END_STREAM rides on their DATA frame.
      stream.source_ended = true;
      return true;
    } else {
      return false;
    }
    if (taken >= kReadyPieces || stream.bytes.size() >= kReadyBytes) return true;
    std::optional<net::BodyPiece> ready = source.next_ready();
    if (!ready) return true;
    piece = std::move(*ready);
  }
}

void Http2Connection::log_stream_failure(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error("lorvanta::server", "Response stream failed: {}", e.what());
  } catch (...) {
    log::error("lorvanta::server", "Response stream failed");
  }
}

asio::awaitable<void> Http2Connection::stream_gone(Http2Stream& stream) {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  while (!stream.closed && !closed_ && state.cancelled() == asio::cancellation_type::none)
    co_await stream.chunk_taken.wait();
}

asio::awaitable<net::BodyPiece> Http2Connection::next_body_piece(Http2Stream& stream) {
  if (stream.expects_continue) {
    stream.expects_continue = false;
    if (!stream.body_ended && !stream.closed && !closed_) {
      session_.submit_continue(stream);
      write_wanted_.notify();
    }
  }
  for (;;) {
    if (!stream.pieces.empty()) {
      std::string piece = std::move(stream.pieces.front());
      stream.pieces.pop_front();
      if (!closed_ && !stream.closed) {
        session_.consume(stream, piece.size());
        write_wanted_.notify();
      }
      co_return net::BodyChunk{std::move(piece)};
    }
    if (stream.body_ended) co_return net::BodyEnd{};
    if (stream.discard_body) co_return net::BodyError{"the request is over"};
    if (closed_) co_return net::BodyError{"the connection was closed"};
    if (stream.closed) co_return net::BodyError{"the stream was reset"};
    ClientWaitScope waiting(busy_);
    co_await stream.body_ready.wait();
  }
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Link> link, std::string initial,
                                  std::shared_ptr<const Handler> handler, ServeOptions options) {
  auto connection = std::make_shared<Http2Connection>(std::move(link), std::move(handler), options);
  co_await connection->run(std::move(initial));
}

}  // namespace lorvanta::http

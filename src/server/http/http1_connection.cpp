#include "server/http/http1_connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <exception>
#include <optional>

#include "logging/log.hpp"
#include "server/http/http1_body_batch.hpp"
#include "server/http/http1_request_parser.hpp"
#include "server/http/http1_response_head.hpp"
#include "server/http/pull_unless.hpp"
#include "server/http/request_target.hpp"
#include "server/http/response_rules.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

constexpr std::size_t kBodyPieceBytes = 16 * 1024;
// Unread request body that is read and dropped to keep the connection; beyond
// it the connection is closed instead.
constexpr std::size_t kDrainBytes = 1024 * 1024;
// After the last answer on a connection: how long, and how much, of what the
// client still sends is read and dropped before closing, so that the client
// receives the answer rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Http1Connection : public std::enable_shared_from_this<Http1Connection> {
 public:
  Http1Connection(std::shared_ptr<Link> link, std::shared_ptr<const Handler> handler, ServeOptions options)
      : link_(std::move(link)),
        handler_(std::move(handler)),
        options_(options),
        buffer_(options.max_header_bytes + 64 * 1024) {}

  asio::awaitable<void> run(std::string initial);
  asio::awaitable<net::BodyPiece> next_body_piece(std::uint64_t message);

 private:
  asio::awaitable<bool> serve_one();
  asio::awaitable<std::pair<error_code, std::size_t>> read_body(char* into, std::size_t size);
  asio::awaitable<bool> write_response(Response& response, bool head_only, unsigned version, bool keep);
  // The head in head_ and the streamed body, chunked or (HTTP/1.0) up to the
  // close; false when the answer could not be completed.
  asio::awaitable<bool> write_stream(net::BodySource& source, bool chunked);
  // The rest of the streamed body, one batch at a time.
  asio::awaitable<bool> write_body(net::BodySource& source, Http1BodyBatch& batch);
  asio::awaitable<void> peer_gone();
  asio::awaitable<bool> drain();
  asio::awaitable<void> refuse(bhttp::status status);
  asio::awaitable<void> linger();
  template <class Buffers>
  asio::awaitable<bool> write(const Buffers& buffers);

  std::shared_ptr<Link> link_;
  std::shared_ptr<const Handler> handler_;
  ServeOptions options_;
  beast::flat_buffer buffer_;
  std::optional<Http1RequestParser> parser_;
  std::uint64_t message_ = 0;  // the request whose body the handler may pull
  bool expects_continue_ = false;
  bool continue_sent_ = false;
  bool body_failed_ = false;
  bool graceful_ = false;  // the last answer was complete and announced the close
  std::string head_;
};

class Http1Body final : public net::BodySource {
 public:
  Http1Body(std::shared_ptr<Http1Connection> connection, std::uint64_t message)
      : connection_(std::move(connection)), message_(message) {}
  asio::awaitable<net::BodyPiece> next() override { return connection_->next_body_piece(message_); }

 private:
  std::shared_ptr<Http1Connection> connection_;
  std::uint64_t message_;
};

bool is_parse_error(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

asio::awaitable<void> Http1Connection::run(std::string initial) {
  if (!initial.empty()) {
    auto space = buffer_.prepare(initial.size());
    asio::buffer_copy(space, asio::buffer(initial));
    buffer_.commit(initial.size());
  }
  while (co_await serve_one()) {
  }
  if (graceful_) co_await linger();
  link_->stop();
  link_->close();
}

asio::awaitable<bool> Http1Connection::serve_one() {
  parser_.emplace(options_.max_header_count);
  parser_->header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
  parser_->body_limit(boost::none);
  link_->arm(options_.client_timeout);
  auto [ec, read] = co_await bhttp::async_read_header(link_->socket(), buffer_, *parser_,
                                                      asio::as_tuple(asio::use_awaitable));
  link_->disarm();
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    co_await refuse(bhttp::status::request_header_fields_too_large);
    co_return false;
  }
  if (ec) {
    if (is_parse_error(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      co_await refuse(bhttp::status::bad_request);
    co_return false;
  }
  const auto& message = parser_->get();

  Request request;
  request.method = std::string(message.method_string());
  split_target(message.target(), request.path, request.query);
  request.headers = parser_->take_headers();
  const unsigned version = message.version();
  const bool head_only = message.method() == bhttp::verb::head;
  const std::string* expect = request.headers.find("expect");
  expects_continue_ =
      version >= 11 && expect != nullptr && text::equals_ignoring_ascii_case(*expect, "100-continue");
  continue_sent_ = false;
  body_failed_ = false;
  request.body = std::make_unique<Http1Body>(shared_from_this(), ++message_);

  std::optional<Response> response;
  try {
    response.emplace(co_await (*handler_)(std::move(request)));
  } catch (const std::exception& e) {
    log::error("lorvanta::server", "Request handler failed: {}", e.what());
  } catch (...) {
    log::error("lorvanta::server", "Request handler failed");
  }
  ++message_;
  if (!response) co_return false;

  bool keep = parser_->keep_alive() && !body_failed_;
  if (!parser_->is_done()) {
    // The client waits for our word before sending the body: it will not come.
    if (expects_continue_ && !continue_sent_) keep = false;
    // Too much left to read and drop.
    auto left = parser_->content_length_remaining();
    if (left && *left > kDrainBytes) keep = false;
  }
  if (!co_await write_response(*response, head_only, version, keep)) co_return false;
  if (!keep || (!parser_->is_done() && !co_await drain())) {
    graceful_ = true;
    co_return false;
  }
  co_return true;
}

asio::awaitable<std::pair<error_code, std::size_t>> Http1Connection::read_body(char* into, std::size_t size) {
  for (;;) {
    if (parser_->is_done()) co_return std::pair{error_code{}, std::size_t{0}};
    auto& body = parser_->get().body();
    body.data = into;
    body.size = size;
    body.more = true;
    link_->arm(options_.client_timeout);
    auto [ec, n] = co_await bhttp::async_read_some(link_->socket(), buffer_, *parser_,
                                                   asio::as_tuple(asio::use_awaitable));
    link_->disarm();
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return std::pair{ec, std::size_t{0}};
    std::size_t got = size - parser_->get().body().size;
    if (got > 0) co_return std::pair{error_code{}, got};
  }
}

asio::awaitable<net::BodyPiece> Http1Connection::next_body_piece(std::uint64_t message) {
  if (message != message_ || !parser_) co_return net::BodyError{"the request is over"};
  if (body_failed_) co_return net::BodyError{"the request body could not be received"};
  if (parser_->is_done()) co_return net::BodyEnd{};
  if (expects_continue_ && !continue_sent_) {
    continue_sent_ = true;
    if (!co_await write(asio::buffer(kContinue))) {
      body_failed_ = true;
      co_return net::BodyError{"the connection was closed"};
    }
  }
  // No bigger than what is left of a body of known length, and not cleared first.
  std::string piece;
  const auto left = parser_->content_length_remaining();
  const std::size_t size =
      left ? std::min<std::uint64_t>(std::max<std::uint64_t>(*left, 1), kBodyPieceBytes) : kBodyPieceBytes;
  piece.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  auto [ec, got] = co_await read_body(piece.data(), piece.size());
  if (ec) {
    body_failed_ = true;
    co_return net::BodyError{ec.message()};
  }
  if (got == 0) co_return net::BodyEnd{};
  piece.resize(got);
  co_return net::BodyChunk{std::move(piece)};
}

asio::awaitable<bool> Http1Connection::drain() {
  std::array<char, kBodyPieceBytes> scratch;
  std::size_t total = 0;
  while (!parser_->is_done()) {
    auto [ec, got] = co_await read_body(scratch.data(), scratch.size());
    total += got;
    if (ec || total > kDrainBytes) co_return false;
  }
  co_return true;
}

template <class Buffers>
asio::awaitable<bool> Http1Connection::write(const Buffers& buffers) {
  link_->arm(options_.client_timeout);
  auto [ec, n] = co_await asio::async_write(link_->socket(), buffers, asio::as_tuple(asio::use_awaitable));
  link_->disarm();
  co_return !ec;
}

asio::awaitable<bool> Http1Connection::write_response(Response& response, bool head_only, unsigned version,
                                                      bool keep) {
  const bool body_allowed = status_allows_body(response.status);
  const bool streamed = std::holds_alternative<std::unique_ptr<net::BodySource>>(response.body);
  const bool chunked = streamed && body_allowed && version >= 11;
  if (streamed && body_allowed && !head_only && !chunked) keep = false;  // ends with the close

  std::optional<std::uint64_t> content_length;
  if (body_allowed && !streamed) content_length = std::get<std::string>(response.body).size();
  write_http1_response_head({.status = response.status,
                             .headers = &response.headers,
                             .content_length = content_length,
                             .chunked = chunked,
                             .keep_alive = keep,
                             .request_version = version,
                             .date = http_date()},
                            head_);

  if (!streamed) {
    const std::string& bytes = std::get<std::string>(response.body);
    if (!body_allowed || head_only || bytes.empty()) co_return co_await write(asio::buffer(head_));
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::buffer(bytes)};
    co_return co_await write(buffers);
  }
  if (!body_allowed || head_only) co_return co_await write(asio::buffer(head_));
  co_return co_await write_stream(*std::get<std::unique_ptr<net::BodySource>>(response.body), chunked);
}

asio::awaitable<bool> Http1Connection::write_stream(net::BodySource& source, bool chunked) {
  // What the body has ready already goes out with the head.
  Http1BodyBatch batch(chunked);
  batch.add_ready(source);
  const auto with_head = batch.buffers(head_);
  if (!co_await write(with_head)) co_return false;
  if (batch.ended() || batch.failed()) co_return batch.ended();
  // Until the request body is all read, what the client sends is body: not watched.
  if (!parser_->is_done()) co_return co_await write_body(source, batch);
  // One watch for the whole answer: a client that goes away cancels the pull or
  // write it waits on, so the source (and what it waits on) is released at once.
  std::optional<bool> written = co_await run_unless(write_body(source, batch), peer_gone());
  co_return written.value_or(false);
}

asio::awaitable<bool> Http1Connection::write_body(net::BodySource& source, Http1BodyBatch& batch) {
  for (;;) {
    batch.clear();
    net::BodyPiece piece = co_await source.next();
    batch.add(std::move(piece));
    batch.add_ready(source);
    if (!batch.empty()) {
      const auto buffers = batch.buffers(std::string_view());
      if (!co_await write(buffers)) co_return false;
    }
    if (batch.ended() || batch.failed()) co_return batch.ended();
  }
}

// Returns when the client has closed its end or the connection broke, or when
// cancelled. What the client sends meanwhile (a pipelined request) is kept in
// the connection's buffer for the next request; once that is full, nothing
// more is read and only cancellation ends the wait.
asio::awaitable<void> Http1Connection::peer_gone() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  while (state.cancelled() == asio::cancellation_type::none) {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) {
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    // The room the buffer has (at least a little), so that watching a long
    // answer does not grow the buffer of every connection.
    const std::size_t wanted = beast::read_size(buffer_, std::min(room, kBodyPieceBytes));
    auto [ec, n] = co_await link_->socket().async_read_some(buffer_.prepare(wanted),
                                                            asio::as_tuple(asio::use_awaitable));
    buffer_.commit(n);
    if (ec) co_return;
  }
}

asio::awaitable<void> Http1Connection::refuse(bhttp::status status) {
  // Refusals carry no body and end the connection.
  write_http1_response_head({.status = static_cast<unsigned>(status),
                             .content_length = 0,
                             .keep_alive = false,
                             .date = http_date()},
                            head_);
  graceful_ = co_await write(asio::buffer(head_));
}

asio::awaitable<void> Http1Connection::linger() {
  error_code ec;
  link_->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  std::array<char, kBodyPieceBytes> scratch;
  std::size_t total = 0;
  link_->arm(std::min<Link::Clock::duration>(kLingerTime, options_.client_timeout));
  while (total < kLingerBytes) {
    auto [read_ec, n] =
        co_await link_->socket().async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (read_ec) break;
    total += n;
  }
  link_->disarm();
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Link> link, std::string initial,
                                  std::shared_ptr<const Handler> handler, ServeOptions options) {
  auto connection = std::make_shared<Http1Connection>(std::move(link), std::move(handler), options);
  co_await connection->run(std::move(initial));
}

}  // namespace lorvanta::http

/*
 * Builds the handler the transport tests run against: make_test_handler binds a shared Probe into
 * a lambda that forwards each Request to handle, which dispatches on the exact path. A path yields
 * a plain answer, a body pulled to its end, or a Response whose body is one of the scripted stream
 * classes here. The Probe is shared across requests and threads: record and next_outcome pass
 * outcomes from handlers to the test under one mutex, and gate lets concurrent requests meet.
 */
#include "test_handlers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

namespace lorvanta::http::testing {

namespace asio = boost::asio;

void Probe::record(std::string outcome) {
  {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  changed_.notify_all();
}

std::optional<std::string> Probe::next_outcome() {
  std::unique_lock lock(mutex_);
  // taken_ indexes the never-erased outcomes_, so each outcome is returned once, in record order;
  // the predicate guards against spurious wakeups. Two records and three calls: the first two
  // calls return them, the third waits 20 s and gives nullopt.
  if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return outcomes_.size() > taken_; }))
    return std::nullopt;
  return outcomes_[taken_++];
}

// Each caller counts itself in arrived_; earlier callers park on their own 20 s timer until the
// nth arrival opens the gate and cancels them. With n=2 the first waits, the second returns true
// at once and cancels the first, which then also reads open_ as true; if no second comes, the
// timer expires with open_ false. arrived_ never resets, so every caller after the opening returns
// true at once.
asio::awaitable<bool> Probe::gate(std::size_t n) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::seconds(20));
  {
    std::lock_guard lock(mutex_);
    if (++arrived_ >= n) {
      open_ = true;
      // Each cancel is posted to the waiter's own executor, since an asio timer must not be
      // touched from another thread; the shared_ptr keeps the timer alive until then.
      for (auto& [where, waiter] : waiters_) asio::post(where, [waiter] { waiter->cancel(); });
      waiters_.clear();
      co_return true;
    }
    waiters_.emplace_back(executor, timer);
  }
  // as_tuple keeps cancellation from throwing, so an early cancel and an expiry both fall through
  // to the open_ check.
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mutex_);
  co_return open_;
}

namespace {

// `count` chunks, each followed by an empty one, then the end or (`fail`) an
// error; `ready`: every piece is ready at once, as from an upstream that sent
// them all together.
class ChunkStream final : public net::BodySource {
 public:
  ChunkStream(std::size_t count, bool fail, bool ready = false) : count_(count), fail_(fail), ready_(ready) {}
  asio::awaitable<net::BodyPiece> next() override { co_return take(); }
  std::optional<net::BodyPiece> next_ready() override {
    if (!ready_) return std::nullopt;
    return take();
  }

 private:
  // With count 2 and no failure, pulls give "chunk 0\n", an empty chunk, "chunk 1\n", then
  // BodyEnd: the count check runs first, so the last chunk is followed directly by the end or
  // error, which every later pull repeats. next and next_ready share this state, so mixing them
  // continues one sequence.
  net::BodyPiece take() {
    if (sent_ == count_) {
      if (fail_) return net::BodyError{"upstream went away"};
      return net::BodyEnd{};
    }
    if (empty_next_) {
      empty_next_ = false;
      return net::BodyChunk{};
    }
    empty_next_ = true;
    return net::BodyChunk{"chunk " + std::to_string(sent_++) + "\n"};
  }

  std::size_t count_;
  bool fail_;
  bool ready_;
  std::size_t sent_ = 0;
  bool empty_next_ = false;
};

// Holds on even when its pull is cancelled (the client went away).
class HeldStream final : public net::BodySource {
 public:
  asio::awaitable<net::BodyPiece> next() override {
    if (!started_) {
      started_ = true;
      co_return net::BodyChunk{"held\n"};
    }
    // Cancellation no longer throws at this coroutine's suspension points and as_tuple swallows
    // the aborted wait; the loop re-arms toward the fixed deadline, so any number of cancels still
    // leaves a 20 s hold.
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto until = asio::steady_timer::clock_type::now() + std::chrono::seconds(20);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (asio::steady_timer::clock_type::now() < until) {
      timer.expires_at(until);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return net::BodyEnd{};
  }

 private:
  bool started_ = false;
};

// One chunk, then silence until the pull is cancelled (the wait throws then).
class SilentStream final : public net::BodySource {
 public:
  explicit SilentStream(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  // Recording on destruction lets a test learn through next_outcome when the server dropped the
  // body; copying is deleted so one stream records once.
  ~SilentStream() override { probe_->record("released"); }
  SilentStream(const SilentStream&) = delete;
  SilentStream& operator=(const SilentStream&) = delete;

  asio::awaitable<net::BodyPiece> next() override {
    if (!started_) {
      started_ = true;
      co_return net::BodyChunk{"silent\n"};
    }
    // A wait until time_point::max ends only by cancellation, and use_awaitable rethrows that
    // abort, so the BodyEnd below is not reached in practice.
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
    co_return net::BodyEnd{};
  }

 private:
  std::shared_ptr<Probe> probe_;
  bool started_ = false;
};

// One chunk, then the stream throws instead of answering.
class ThrowingStream final : public net::BodySource {
 public:
  asio::awaitable<net::BodyPiece> next() override {
    if (started_) throw std::runtime_error("stream failure");
    started_ = true;
    co_return net::BodyChunk{"first\n"};
  }

 private:
  bool started_ = false;
};

// Waits on an operation whose completion throws: the exception leaves through
// the worker's loop, not through this coroutine, whose frame is dropped.
asio::awaitable<void> fail_inside_a_completion() {
  auto executor = co_await asio::this_coro::executor;
  // The initiation never invokes the handler: it moves it into a posted lambda that throws, so the
  // awaiting coroutine is never resumed and the handler is destroyed with the lambda.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [executor](auto handler) {
        asio::post(executor, [held = std::move(handler)]() mutable {
          throw std::runtime_error("failure inside a completion");
        });
      },
      asio::use_awaitable);
}

std::size_t query_number(const std::string& query, std::size_t otherwise) {
  // Only a query starting with "n=" counts, so "x=1&n=4" gives the default; stoul stops at the
  // first non-digit ("n=5&x" gives 5) and throws on "n=" or "n=abc", which then leaves handle as
  // an exception.
  if (!query.starts_with("n=")) return otherwise;
  return std::stoul(query.substr(2));
}

Response text(unsigned status, std::string body) {
  Response response;
  response.status = status;
  response.headers.add("content-type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

asio::awaitable<Response> handle(std::shared_ptr<Probe> probe, Request request) {
  if (request.path == "/hello") co_return text(200, "hello");
  if (request.path == "/echo") {
    std::string body;
    for (;;) {
      // Empty chunks add nothing; any piece that is neither a chunk nor an error ends the loop as
      // the body's end.
      net::BodyPiece piece = co_await request.body->next();
      if (auto* chunk = std::get_if<net::BodyChunk>(&piece)) {
        body += chunk->bytes;
      } else if (auto* error = std::get_if<net::BodyError>(&piece)) {
        probe->record("error " + error->message);
        co_return text(400, "Failed to buffer the request body: " + error->message);
      } else {
        break;
      }
    }
    probe->record("end " + std::to_string(body.size()));
    Response response = text(200, std::move(body));
    response.headers.add("x-method", request.method);
    response.headers.add("x-query", request.query);
    co_return response;
  }
  if (request.path == "/headers") co_return text(200, std::to_string(request.headers.size()));
  if (request.path == "/fields") {
    // The request's fields as the handler sees them, one "name=value" a line;
    // the body read first, so that a chunked trailer has arrived.
    for (;;) {
      net::BodyPiece piece = co_await request.body->next();
      if (!std::holds_alternative<net::BodyChunk>(piece)) break;
    }
    std::string lines;
    for (const auto& header : request.headers) lines += header.name + "=" + header.value + "\n";
    co_return text(200, std::move(lines));
  }
  if (request.path == "/stream" || request.path == "/abort") {
    Response response;
    response.headers.add("content-type", "text/event-stream");
    response.body = std::make_unique<ChunkStream>(
        request.path == "/abort" ? 2 : query_number(request.query, 3), request.path == "/abort");
    co_return response;
  }
  if (request.path == "/ready-stream" || request.path == "/ready-abort") {
    Response response;
    response.headers.add("content-type", "text/event-stream");
    const bool abort = request.path == "/ready-abort";
    response.body = std::make_unique<ChunkStream>(abort ? 2 : query_number(request.query, 3), abort, true);
    co_return response;
  }
  if (request.path == "/hold") {
    Response response;
    response.body = std::make_unique<HeldStream>();
    co_return response;
  }
  if (request.path == "/silent") {
    Response response;
    response.headers.add("content-type", "text/event-stream");
    response.body = std::make_unique<SilentStream>(probe);
    co_return response;
  }
  if (request.path == "/throw") throw std::runtime_error("handler failure");
  if (request.path == "/throw-midway") {
    Response response;
    response.body = std::make_unique<ThrowingStream>();
    co_return response;
  }
  if (request.path == "/drop") {
    co_await fail_inside_a_completion();
    co_return text(500, "not dropped");
  }
  if (request.path == "/gate") {
    bool together = co_await probe->gate(query_number(request.query, 1));
    co_return text(together ? 200 : 504, together ? "together" : "alone");
  }
  co_return text(404, "");
}

}  // namespace

Handler make_test_handler(std::shared_ptr<Probe> probe) {
  // The lambda copies the shared Probe, and each call returns handle's awaitable, which starts
  // only when the server awaits it.
  return [probe](Request request) { return handle(probe, std::move(request)); };
}

}  // namespace lorvanta::http::testing

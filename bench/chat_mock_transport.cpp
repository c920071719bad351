// The benchmark's chat-completions mock (see chat_mock_upstream.cpp) over the
// service's own HTTP transport, to measure the transport as a server:
// chat_mock_transport PORT [WORKERS [HOLD_SECONDS]]
//
// The same answers as chat_mock_upstream: a fixed completion JSON, or, when the
// body asks for a stream ("stream":true), 20 content events, a usage event and
// [DONE], each event a chunk of its own (for the model "bench-burst" all in
// one chunk, which the transport sends at once). A streamed request for the
// model "bench-hold" gets its first event at once and the rest only after
// HOLD_SECONDS (default 30). Other paths answer 404.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_mock_answers.hpp"
#include "loopback_server.hpp"
#include "server/http/server.hpp"

namespace asio = boost::asio;
using lorvanta::http::Request;
using lorvanta::http::Response;
using lorvanta::net::BodyChunk;
using lorvanta::net::BodyEnd;
using lorvanta::net::BodyPiece;
using lorvanta::net::BodySource;

namespace {

// Bodies past this are refused: the benchmark's requests are small.
constexpr std::size_t kMaxRequestBody = 1 << 20;

class EventSource final : public BodySource {
 public:
  EventSource(const std::vector<std::string>& events, std::chrono::seconds hold)
      : events_(events), hold_(hold) {}

  asio::awaitable<BodyPiece> next() override {
    if (next_ == events_.size()) co_return BodyEnd{};
    if (next_ == 1 && hold_.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, hold_);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return BodyChunk{events_[next_++]};
  }

 private:
  const std::vector<std::string>& events_;
  std::chrono::seconds hold_;
  std::size_t next_ = 0;
};

asio::awaitable<std::string> read_body(BodySource& source, bool& too_large) {
  std::string body;
  for (;;) {
    BodyPiece piece = co_await source.next();
    if (auto* chunk = std::get_if<BodyChunk>(&piece)) {
      body += chunk->bytes;
      if (body.size() > kMaxRequestBody) {
        too_large = true;
        co_return body;
      }
    } else {
      co_return body;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [WORKERS [HOLD_SECONDS]]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const auto workers = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : std::size_t{0};
  const std::chrono::seconds hold(argc > 3 ? std::atoi(argv[3]) : 30);
  const std::vector<std::string> events = lorvanta::bench::stream_events();
  std::vector<std::string> burst(1);
  for (const auto& event : events) burst.front() += event;
  auto handler = [&events, &burst, hold](Request request) -> asio::awaitable<Response> {
    Response response;
    bool too_large = false;
    const std::string body = co_await read_body(*request.body, too_large);
    if (too_large) {
      response.status = 413;
      co_return response;
    }
    if (!std::string_view(request.path).ends_with("/chat/completions")) {
      response.status = 404;
      co_return response;
    }
    if (body.find(lorvanta::bench::kStreamAsked) == std::string::npos) {
      response.headers.add("content-type", "application/json");
      response.body = std::string(lorvanta::bench::kCompletion);
      co_return response;
    }
    const bool held = body.find(lorvanta::bench::kHeldModel) != std::string::npos;
    const bool whole = body.find(lorvanta::bench::kBurstModel) != std::string::npos;
    response.headers.add("content-type", "text/event-stream");
    response.headers.add("cache-control", "no-cache");
    response.body =
        std::make_unique<EventSource>(whole ? burst : events, held ? hold : std::chrono::seconds(0));
    co_return response;
  };
  return lorvanta::bench::serve_on_loopback(port, workers, std::move(handler));
}

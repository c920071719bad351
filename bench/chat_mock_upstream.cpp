// A zero-delay chat-completions upstream for the proxy benchmark, over the
// project's own HTTP transport: chat_mock_upstream PORT [WORKERS [HOLD_SECONDS]]
//
// POST .../chat/completions answers a fixed completion JSON, or, when the body
// asks for a stream ("stream":true), 20 content events, a usage event and
// [DONE], each event a chunk of its own. A streamed request for the model
// "bench-hold" gets its first event at once and the rest only after
// HOLD_SECONDS (default 30), so many streams can be held open at once.
// Other paths answer 404.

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

#include "loopback_server.hpp"
#include "server/http/server.hpp"

namespace asio = boost::asio;
using lorvanta::http::BodyChunk;
using lorvanta::http::BodyEnd;
using lorvanta::http::BodyPiece;
using lorvanta::http::BodySource;
using lorvanta::http::Request;
using lorvanta::http::Response;

namespace {

// Bodies past this are refused: the benchmark's requests are small.
constexpr std::size_t kMaxRequestBody = 1 << 20;
constexpr int kContentEvents = 20;

constexpr std::string_view kCompletion =
    R"({"id":"chatcmpl-bench","object":"chat.completion","created":1765800000,"model":"bench-model",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"The answer is forty-two."},)"
    R"("logprobs":null,"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":6,"total_tokens":18}})";

std::vector<std::string> stream_events() {
  std::vector<std::string> events;
  const std::string head =
      R"(data: {"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1765800000,"model":"bench-model",)";
  for (int i = 0; i < kContentEvents; ++i) {
    events.push_back(head + R"("choices":[{"index":0,"delta":{"content":"token)" + std::to_string(i) +
                     R"( "},"finish_reason":null}]})" + "\n\n");
  }
  events.push_back(head +
                   R"("choices":[],"usage":{"prompt_tokens":12,"completion_tokens":20,"total_tokens":32}})" +
                   "\n\n");
  events.push_back("data: [DONE]\n\n");
  return events;
}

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
  const std::vector<std::string> events = stream_events();
  auto handler = [&events, hold](Request request) -> asio::awaitable<Response> {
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
    if (body.find(R"("stream":true)") == std::string::npos) {
      response.headers.add("content-type", "application/json");
      response.body = std::string(kCompletion);
      co_return response;
    }
    const bool held = body.find(R"("model":"bench-hold")") != std::string::npos;
    response.headers.add("content-type", "text/event-stream");
    response.headers.add("cache-control", "no-cache");
    response.body = std::make_unique<EventSource>(events, held ? hold : std::chrono::seconds(0));
    co_return response;
  };
  return lorvanta::bench::serve_on_loopback(port, workers, std::move(handler));
}

/*
 * Relays an upstream event-stream body to the client piece by piece. Each chunk is counted in
 * bytes and scanned for usage lines on the way through. A clean end writes the completion log
 * line. An upstream error is logged, counted and turned into a body error for the client.
 */
#include "server/chat/relay_stream.hpp"

#include <variant>

#include "server/chat/road_lines.hpp"

namespace lorvanta::server::chat {

// started_ is taken here, so the elapsed time in the end lines runs from the relay's construction.
RelayStream::RelayStream(std::unique_ptr<client::ResponseBody> upstream,
                         std::shared_ptr<core::Locked<core::ProxyStats>> stats, std::string model,
                         bool is_local)
    : model_(std::move(model)),
      started_(Clock::now()),
      upstream_(std::move(upstream)),
      stats_(std::move(stats)),
      is_local_(is_local) {}

void RelayStream::read_lines(std::string_view chunk) {
  // The scanner keeps an unfinished line between chunks, so usage split across two chunks is
  // counted once its line feed arrives.
  lines_.feed(chunk, [this](std::string_view line) {
    const auto usage = event_line_usage(line);
    if (!usage) return;
    stats_->write([&](core::ProxyStats& stats) {
      stats.add_stream_usage(model_, is_local_, usage->prompt_tokens, usage->completion_tokens);
    });
  });
}

// next and next_ready both go through relay, so counting and logging are the same whether the step
// was awaited or already available.
boost::asio::awaitable<net::BodyPiece> RelayStream::next() { co_return relay(co_await upstream_->next()); }

std::optional<net::BodyPiece> RelayStream::next_ready() {
  std::optional<client::BodyStep> step = upstream_->next_ready();
  // Nothing is ready yet upstream; the caller can await next instead.
  if (!step) return std::nullopt;
  return relay(std::move(*step));
}

net::BodyPiece RelayStream::relay(client::BodyStep step) {
  if (auto* chunk = std::get_if<net::BodyChunk>(&step)) {
    // Bytes are counted as received, including those of lines never completed.
    bytes_relayed_ += chunk->bytes.size();
    read_lines(chunk->bytes);
    return std::move(*chunk);
  }
  // A clean end only logs; it changes no counter.
  if (std::holds_alternative<net::BodyEnd>(step)) {
    log_stream_complete(model_, started_, bytes_relayed_);
    return net::BodyEnd{};
  }
  // The only alternative left is the client error; its message moves into the body error that
  // aborts the client's answer.
  auto& error = std::get<client::ClientError>(step);
  log_stream_mid_disconnect(model_, started_, bytes_relayed_, error);
  stats_->write([](core::ProxyStats& stats) { stats.record_stream_mid_error(); });
  return net::BodyError{std::move(error.message)};
}

}  // namespace lorvanta::server::chat

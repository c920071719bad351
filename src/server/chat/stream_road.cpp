#include "server/chat/stream_road.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <string>

#include "logging/log.hpp"
#include "server/chat/outgoing_request.hpp"
#include "server/chat/probe_address.hpp"
#include "server/chat/relay_stream.hpp"
#include "server/chat/send_failure.hpp"
#include "server/chat/status_text.hpp"
#include "server/routing/routing_decision.hpp"
#include "server/tcp_probe.hpp"
#include "text/url_display.hpp"
#include "text/utf8.hpp"

namespace lorvanta::server::chat {
namespace {

constexpr std::string_view kTarget = "lorvanta::server";

bool is_success(unsigned status) noexcept { return status >= 200 && status <= 299; }

http::Response event_stream(const AppState& state, client::Answer answer, std::string model, bool is_local) {
  http::Response response;
  response.status = answer.status;
  response.headers.add("content-type", "text/event-stream");
  response.headers.add("cache-control", "no-cache");
  response.headers.add("x-accel-buffering", "no");
  response.body =
      std::make_unique<RelayStream>(std::move(answer.body), state.stats, std::move(model), is_local);
  return response;
}

// A body read whole for a log line; one that breaks off or grows beyond the
// answer limit counts as empty. The caller releases the body afterwards, which
// closes an upstream connection that still has more to send.
boost::asio::awaitable<std::string> read_error_body(client::ResponseBody& body) {
  // The failure's text is never shown, so it needs no url.
  auto bytes = co_await client::read_all(body, {});
  co_return bytes ? std::move(*bytes) : std::string();
}

// The request sent again, to the remote upstream, after the local LLM refused
// it for its context: the client's model and messages, everything else as sent.
RoadTask fall_back_to_remote(const AppState& state, model::ChatCompletionRequest request,
                             const std::string& client_model, std::vector<model::ChatMessage> client_messages,
                             const std::optional<std::string>& client_auth) {
  const config::UpstreamTarget target = state.config.upstream_for_model(client_model);
  request.model = client_model;
  request.messages = std::move(client_messages);
  client::OutgoingRequest outgoing;
  outgoing.url = upstream_address(target.url);
  UpstreamHeaders headers = upstream_headers(target, client_auth);
  outgoing.headers = std::move(headers.headers);
  outgoing.body = request.to_json();
  log::error(kTarget, "Fallback request: url={} model={} auth_source={}", text::url_for_display(outgoing.url),
             client_model, auth_source_name(headers.auth_source));

  auto answer = co_await state.http_client->open(std::move(outgoing));
  if (!answer)
    co_return std::unexpected(AppError::upstream("Fallback to remote failed: " + answer.error().message));
  if (is_success(answer->status)) {
    log::error(kTarget, "Fallback to remote succeeded: status={}", status_text(answer->status));
    co_return event_stream(state, std::move(*answer), client_model, false);
  }
  std::string body = co_await read_error_body(*answer->body);
  answer->body.reset();
  log::error(kTarget, "Fallback to remote failed: status={} body={}", status_text(answer->status),
             text::lossy_utf8(body));
  co_return json_passthrough(answer->status, std::move(body));
}

}  // namespace

std::string stream_fast_local_line(const routing::FastRouting& fast) {
  return fmt::format("Fast routing: intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
                     as_str(fast.intent), fast.confidence, fast.kept, fast.total);
}

std::string stream_fast_fallback_line(const routing::FastRouting& fast) {
  return fmt::format(
      "Fast routing: intent={} conf={:.2f} \u2014 all {} messages exceed local budget, falling back to "
      "remote",
      as_str(fast.intent), fast.confidence, fast.total);
}

RoadTask stream_chat_completion(const AppState& state, model::ChatCompletionRequest request,
                                std::optional<std::string> client_auth) {
  const config::Config& config = state.config;
  const std::string client_model = request.model;
  std::vector<model::ChatMessage> client_messages = request.messages;

  routing::RouteDecision decision = routing::decide_route(request, config);
  if (decision.fast) {
    log::info(kTarget, "{}",
              decision.fast->nothing_kept() ? stream_fast_fallback_line(*decision.fast)
                                            : stream_fast_local_line(*decision.fast));
  }
  std::move(decision).apply_to(request, config.llm.model);
  const bool is_local = request.model == config.llm.model;

  state.stats->write([&](ProxyStats& stats) {
    if (is_local) {
      stats.record_llm_stream(config.llm.model);
    } else {
      stats.record_remote_stream(client_model);
    }
  });
  const Clock::time_point start = Clock::now();

  config::UpstreamTarget target;
  if (!is_local) target = config.upstream_for_model(request.model);
  if (!request.stream_options) request.stream_options = model::StreamOptions{true};
  const std::uint64_t size = body_bytes(request.messages);
  client::OutgoingRequest outgoing =
      is_local ? local_request(config.llm.endpoint, request) : remote_request(target, request, client_auth);

  auto answer = co_await state.http_client->open(std::move(outgoing));
  if (!answer) {
    const client::ClientError& error = answer.error();
    const SendFailureFields failure = send_failure_fields(start, error);
    if (is_local) {
      log::error(kTarget, "Local LLM stream failed (model={} elapsed={:.1f}s connect={} timeout={}): {}",
                 client_model, failure.elapsed, failure.connect, failure.timeout, failure.cause);
    } else {
      log::error(
          kTarget,
          "Stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={} body={} "
          "decode={}): {} | debug: {}",
          client_model, failure.elapsed, size, failure.connect, failure.timeout, error.body, error.decode,
          failure.cause, error.debug);
      const auto executor = co_await boost::asio::this_coro::executor;
      spawn_tcp_probe(executor, probe_address(target.url));
    }
    co_return std::unexpected(AppError::upstream("Failed to call upstream: " + error.message));
  }

  const unsigned status = answer->status;
  if (status == 400 && is_local) {
    std::string body = co_await read_error_body(*answer->body);
    answer->body.reset();
    const std::string text = text::lossy_utf8(body);
    log::error(kTarget, "Local LLM 400 (model={}): {}", client_model, text);
    if (text.find("exceed") == std::string::npos && text.find("context") == std::string::npos) {
      co_return json_passthrough(400, std::move(body));
    }
    log::error(kTarget, "Context overflow \u2014 falling back to remote for model={}", client_model);
    co_return co_await fall_back_to_remote(state, std::move(request), client_model,
                                           std::move(client_messages), client_auth);
  }
  if (!is_success(status)) {
    log::error(kTarget, "Stream upstream returned non-2xx: {} (model={} local={})", status_text(status),
               client_model, is_local);
  }
  co_return event_stream(state, std::move(*answer), is_local ? config.llm.model : client_model, is_local);
}

}  // namespace lorvanta::server::chat

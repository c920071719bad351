#include "server/chat/remote_road.hpp"

#include "logging/log.hpp"
#include "server/chat/json_usage.hpp"
#include "server/chat/outgoing_request.hpp"
#include "server/chat/send_failure.hpp"
#include "server/chat/status_text.hpp"

namespace lorvanta::server::chat {

RoadTask call_remote_upstream(const AppState& state, model::ChatCompletionRequest request,
                              std::optional<std::string> client_auth) {
  const std::string model = request.model;
  const config::UpstreamTarget target = state.config.upstream_for_model(model);
  const std::uint64_t size = body_bytes(request.messages);
  const Clock::time_point start = Clock::now();

  client::OutgoingRequest outgoing = remote_request(target, request, client_auth);
  auto sent = co_await state.http_client->fetch(std::move(outgoing));
  if (!sent) {
    const client::ClientError& error = sent.error();
    const SendFailureFields failure = send_failure_fields(start, error);
    log::error(
        "lorvanta::server",
        "Non-stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={}): {}",
        model, failure.elapsed, size, failure.connect, failure.timeout, failure.cause);
    co_return std::unexpected(AppError::upstream("Failed to call upstream: " + error.message));
  }
  if (!sent->body) {
    co_return std::unexpected(
        AppError::upstream("Failed to read upstream response: " + sent->body.error().message));
  }

  std::string& body = *sent->body;
  if (const auto usage = usage_of_answer(body)) {
    state.stats->write([&](ProxyStats& stats) {
      stats.record_remote_completion(model, usage->prompt_tokens, usage->completion_tokens);
    });
  }
  log::info("lorvanta::server", "Non-stream complete (model={} elapsed={:.1f}s status={})", model,
            seconds_since(start), status_text(sent->status));

  http::Response response = json_passthrough(sent->status, std::move(body));
  if (const std::string* id = sent->headers.find("x-request-id"))
    response.headers.add("x-lorvanta-request-id", *id);
  co_return response;
}

}  // namespace lorvanta::server::chat

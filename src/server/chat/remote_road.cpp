/*
 * Posts a non-streamed request to the upstream chosen for its model and returns its body with the
 * upstream's status. A JSON answer is counted as a remote completion. The upstream's request id is
 * copied to the response under the lorvanta header name.
 */
#include "server/chat/remote_road.hpp"

#include "server/chat/json_usage.hpp"
#include "server/chat/road_lines.hpp"
#include "server/chat/upstream_attempt.hpp"

namespace lorvanta::server::chat {

RoadTask call_remote_upstream(const core::AppState& state, model::ChatCompletionRequest request,
                              std::optional<std::string> client_auth) {
  const std::string model = request.model;
  // The target, including its key and user agent, is looked up by the request's model name.
  UpstreamAttempt attempt = remote_attempt(state.config.upstream_for_model(model), request, client_auth);

  auto sent = co_await attempt.fetch(*state.http_client);
  if (!sent) {
    // Only a failed send is logged; a failed body read below returns its error without a log line.
    log_non_stream_connect_failed(model, attempt, sent.error());
    co_return std::unexpected(core::AppError::upstream("Failed to call upstream: " + sent.error().message()));
  }
  if (!sent->body) {
    co_return std::unexpected(
        core::AppError::upstream("Failed to read upstream response: " + sent->body.error().message));
  }

  std::string& body = *sent->body;
  // A body that is not JSON is passed back but not counted.
  if (const auto usage = usage_of_answer(body)) {
    state.stats->write([&](core::ProxyStats& stats) {
      stats.record_remote_completion(model, usage->prompt_tokens, usage->completion_tokens);
    });
  }
  log_non_stream_complete(model, attempt, sent->status);

  http::Response response = core::json_passthrough(sent->status, std::move(body));
  // When the upstream sent x-request-id, its value is echoed to the client as
  // x-lorvanta-request-id; without it, no such header is added.
  if (const std::string* id = sent->headers.find("x-request-id"))
    response.headers.add("x-lorvanta-request-id", *id);
  co_return response;
}

}  // namespace lorvanta::server::chat

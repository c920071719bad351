/*
 * Posts a non-streamed request to the local LLM and returns its body with the LLM's status. A
 * failed send is logged and becomes an upstream error. A failed body read becomes an error without
 * a log line.
 */
#include "server/chat/local_road.hpp"

#include "server/chat/json_usage.hpp"
#include "server/chat/road_lines.hpp"
#include "server/chat/upstream_attempt.hpp"

namespace lorvanta::server::chat {

RoadTask call_local_llm(const core::AppState& state, model::ChatCompletionRequest request) {
  const std::string model = request.model;
  UpstreamAttempt attempt = local_attempt(state.config.llm.endpoint, request);

  auto sent = co_await attempt.fetch(*state.http_client);
  if (!sent) {
    log_local_failed(model, sent.error());
    co_return std::unexpected(
        core::AppError::upstream("Failed to call local LLM: " + sent.error().message()));
  }
  if (!sent->body) {
    co_return std::unexpected(
        core::AppError::upstream("Failed to read local LLM response: " + sent->body.error().message));
  }

  std::string& body = *sent->body;
  // Only a JSON body is counted; a body that is not JSON is still passed back, uncounted.
  if (const auto usage = usage_of_answer(body)) {
    state.stats->write([&](core::ProxyStats& stats) {
      stats.record_llm_completion(model, usage->prompt_tokens, usage->completion_tokens);
    });
  }
  log_local_complete(model, attempt);
  // The status is passed through unchanged, so an error status from the local LLM reaches the
  // client as it came.
  co_return core::json_passthrough(sent->status, std::move(body));
}

}  // namespace lorvanta::server::chat

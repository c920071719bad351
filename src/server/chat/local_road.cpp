#include "server/chat/local_road.hpp"

#include "logging/log.hpp"
#include "server/chat/json_usage.hpp"
#include "server/chat/outgoing_request.hpp"
#include "server/chat/send_failure.hpp"

namespace lorvanta::server::chat {

RoadTask call_local_llm(const AppState& state, model::ChatCompletionRequest request) {
  const std::string model = request.model;
  const Clock::time_point start = Clock::now();

  client::OutgoingRequest outgoing = local_request(state.config.llm.endpoint, request);
  auto sent = co_await state.http_client->fetch(std::move(outgoing));
  if (!sent) {
    const client::ClientError& error = sent.error();
    const SendFailureFields failure = send_failure_fields(start, error);
    log::error("lorvanta::server", "Local LLM failed (model={} elapsed={:.1f}s connect={} timeout={}): {}",
               model, failure.elapsed, failure.connect, failure.timeout, failure.cause);
    co_return std::unexpected(AppError::upstream("Failed to call local LLM: " + error.message));
  }
  if (!sent->body) {
    co_return std::unexpected(
        AppError::upstream("Failed to read local LLM response: " + sent->body.error().message));
  }

  std::string& body = *sent->body;
  if (const auto usage = usage_of_answer(body)) {
    state.stats->write([&](ProxyStats& stats) {
      stats.record_llm_completion(model, usage->prompt_tokens, usage->completion_tokens);
    });
  }
  log::info("lorvanta::server", "Local LLM complete (model={} elapsed={:.1f}s)", model, seconds_since(start));
  co_return json_passthrough(sent->status, std::move(body));
}

}  // namespace lorvanta::server::chat

/*
 * Sends the request to the upstream chosen for its model, with no routing. A failed send or body
 * read becomes an upstream error; otherwise the request is counted as bypassed and the body is
 * returned with the upstream's status.
 */
#include "server/chat/bypass_road.hpp"

#include "server/chat/json_usage.hpp"
#include "server/chat/upstream_attempt.hpp"

namespace lorvanta::server::chat {

RoadTask proxy_to_upstream(const core::AppState& state, model::ChatCompletionRequest request,
                           std::optional<std::string> client_auth) {
  const std::string model = request.model;
  UpstreamAttempt attempt = remote_attempt(state.config.upstream_for_model(model), request, client_auth);

  auto sent = co_await attempt.fetch(*state.http_client);
  if (!sent)
    co_return std::unexpected(core::AppError::upstream("Failed to call upstream: " + sent.error().message()));
  // The answer's head arrived but reading its body failed; nothing is counted.
  if (!sent->body) {
    co_return std::unexpected(
        core::AppError::upstream("Failed to read upstream response: " + sent->body.error().message));
  }

  std::string& body = *sent->body;
  // Unlike the local and remote roads, a body that is not JSON is still counted, with zero tokens,
  // because value_or gives an empty Usage.
  const Usage usage = usage_of_answer(body).value_or(Usage{});
  state.stats->write([&](core::ProxyStats& stats) {
    stats.record_bypass(model);
    stats.add_bypass_usage(model, usage.prompt_tokens, usage.completion_tokens);
  });
  co_return core::json_passthrough(sent->status, std::move(body));
}

}  // namespace lorvanta::server::chat

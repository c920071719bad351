/*
 * Decides where a chat-completions request is answered and rewrites the request for the fast local
 * route. decide_route classifies the intent first, so the classification is filled in on every
 * decision, including local-as-received and remote ones. apply_to is then called on the decision
 * as an rvalue and moves the kept messages into the request.
 */
#include "server/routing/routing_decision.hpp"

#include "server/routing/conversation_budget.hpp"
#include "server/routing/intent_classifier.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::routing {

bool intent_listed(std::span<const std::string> intents, IntentClass intent) noexcept {
  const std::string_view name = as_str(intent);
  for (const auto& entry : intents) {
    if (text::equals_ignoring_ascii_case(entry, name)) return true;
  }
  return false;
}

// Any comparison with NaN is false, so a NaN confidence or threshold never reaches.
bool confidence_reaches(float confidence, float threshold) noexcept { return confidence >= threshold; }

void RouteDecision::apply_to(model::ChatCompletionRequest& request, std::string_view local_model) && {
  // Only the fast-routed kind touches the request; afterwards the decision's kept_messages is a
  // moved-from vector.
  if (kind != RouteKind::LocalFastRouted) return;
  request.model = std::string(local_model);
  request.messages = std::move(kept_messages);
}

RouteDecision decide_route(const model::ChatCompletionRequest& request, const config::Config& config) {
  RouteDecision decision;
  decision.classification = classify_intent(request.messages);

  // This model check runs before the intent test, so a request that names the local model is never
  // trimmed to the budget.
  if (request.model == config.llm.model) {
    decision.kind = RouteKind::LocalAsReceived;
    return decision;
  }

  const IntentClassification& intent = decision.classification;
  if (intent_listed(config.routing.fast_local_intents, intent.intent) &&
      confidence_reaches(intent.confidence, config.routing.confidence_threshold)) {
    // fast is filled before the emptiness check, so a Remote decision also carries it when the
    // budget kept no message.
    decision.kept_messages = fit_messages_to_budget(request.messages, local_budget(config.llm.max_context));
    decision.fast =
        FastRouting{intent.intent, intent.confidence, decision.kept_messages.size(), request.messages.size()};
    if (!decision.kept_messages.empty()) {
      decision.kind = RouteKind::LocalFastRouted;
      return decision;
    }
  }
  decision.kind = RouteKind::Remote;
  return decision;
}

}  // namespace lorvanta::routing

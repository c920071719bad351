#pragma once
// The local-or-remote decision; the path table that picks a handler is server/router.hpp.
//
// Chooses, for a chat-completions request that is not bypassed, whether the
// local LLM or a remote upstream answers it; both the streamed and the
// non-streamed road take this one decision.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "model/chat_request.hpp"
#include "server/routing/intent.hpp"

namespace lorvanta::routing {

// True when some entry equals the intent's name ignoring ASCII case (same
// length, nothing trimmed).
bool intent_listed(std::span<const std::string> intents, IntentClass intent) noexcept;

// confidence >= threshold as 32-bit floats; false when either is NaN.
bool confidence_reaches(float confidence, float threshold) noexcept;

enum class RouteKind : std::uint8_t {
  LocalAsReceived,  // the request names the local model: sent unchanged
  LocalFastRouted,  // the intent may be answered locally: local model, kept messages
  Remote,           // everything else: sent unchanged
};

// What a road needs for its fast-routing line, present whenever the intent
// passed the fast-local test.
struct FastRouting {
  IntentClass intent = IntentClass::Unknown;
  float confidence = 0.0f;
  std::size_t kept = 0;   // messages kept, system messages included
  std::size_t total = 0;  // messages in the request as received

  // The budget kept nothing, so the request goes remote after all.
  bool nothing_kept() const noexcept { return kept == 0; }
};

struct RouteDecision {
  RouteKind kind = RouteKind::Remote;
  IntentClassification classification;
  std::optional<FastRouting> fast;                // set when the fast-local test passed
  std::vector<model::ChatMessage> kept_messages;  // LocalFastRouted only

  // For LocalFastRouted: sets the request's model to the local model and its
  // messages to the kept list (moved out). Other kinds leave the request as is.
  void apply_to(model::ChatCompletionRequest& request, std::string_view local_model) &&;
};

// Classifies the request's messages, then: local as received when the model is
// llm.model byte for byte; fast-routed when the intent is listed in
// routing.fast_local_intents, the confidence reaches routing.confidence_threshold
// and the budget of three quarters of llm.max_context keeps something; else remote.
RouteDecision decide_route(const model::ChatCompletionRequest& request, const config::Config& config);

}  // namespace lorvanta::routing

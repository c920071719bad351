#pragma once
// The fast-routing lines of the non-streamed road (INFO, lorvanta::server).

#include <optional>
#include <string>

#include "server/routing/routing_decision.hpp"

namespace lorvanta::routing {

// "Fast routing (non-stream): intent={} conf={:.2f} → local LLM, messages {}/{}"
std::string non_stream_fast_local_line(const FastRouting& fast);

// "Fast routing (non-stream): intent={} conf={:.2f} — all {} messages exceed
// local budget, falling back"
std::string non_stream_fast_fallback_line(const FastRouting& fast);

// The line the non-streamed road logs for this decision, if any.
std::optional<std::string> non_stream_fast_routing_line(const RouteDecision& decision);

}  // namespace lorvanta::routing

/*
 * Formats the fast-routing log lines of the non-streamed path. One reports sending to the local
 * LLM with kept and total message counts. The other reports falling back when no message fits the
 * local budget.
 */
#include "server/routing/fast_routing_log.hpp"

#include <fmt/format.h>

namespace lorvanta::routing {

std::string non_stream_fast_local_line(const FastRouting& fast) {
  return fmt::format("Fast routing (non-stream): intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
                     as_str(fast.intent), fast.confidence, fast.kept, fast.total);
}

std::string non_stream_fast_fallback_line(const FastRouting& fast) {
  return fmt::format(
      "Fast routing (non-stream): intent={} conf={:.2f} \u2014 all {} messages exceed local budget, falling "
      "back",
      as_str(fast.intent), fast.confidence, fast.total);
}

std::optional<std::string> non_stream_fast_routing_line(const RouteDecision& decision) {
  // No line when no fast decision was made; when one was, nothing_kept() picks between fallback
  // and local.
  if (!decision.fast) return std::nullopt;
  if (decision.fast->nothing_kept()) return non_stream_fast_fallback_line(*decision.fast);
  return non_stream_fast_local_line(*decision.fast);
}

}  // namespace lorvanta::routing

#pragma once
// Fits a conversation to the local model's budget: every system message stays,
// and of the others only the newest run that fits, starting at a user message.

#include <cstdint>
#include <span>
#include <vector>

#include "model/chat_request.hpp"

namespace lorvanta::routing {

// Each non-system message costs this much on top of its text.
inline constexpr std::uint64_t kMessageOverhead = 200;

// Three quarters of the local model's context, rounded down after the
// multiplication: (max_context * 3) >> 2.
constexpr std::uint64_t local_budget(std::uint64_t max_context) noexcept { return (max_context * 3) >> 2; }

// Copies of the system messages, in order, followed by copies of the newest
// non-system messages whose text sizes plus kMessageOverhead each fit into
// 2 * budget less the system messages' size, the run cut to begin with a user
// message. Empty only when there is no system message and no user message fits.
std::vector<model::ChatMessage> fit_messages_to_budget(std::span<const model::ChatMessage> messages,
                                                       std::uint64_t budget);

}  // namespace lorvanta::routing

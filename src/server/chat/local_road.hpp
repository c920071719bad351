#pragma once
// The road of a non-streamed request that the local LLM answers, as received
// or fast-routed: posted to llm.endpoint, its answer passed back whatever its
// status (no fallback on this road).

#include "model/chat_request.hpp"
#include "server/chat/road_answer.hpp"
#include "server/core/app_state.hpp"

namespace lorvanta::server::chat {

// Logs a failed send (ERROR) and each answer (INFO); counts a JSON answer as a
// local completion.
RoadTask call_local_llm(const core::AppState& state, model::ChatCompletionRequest request);

}  // namespace lorvanta::server::chat

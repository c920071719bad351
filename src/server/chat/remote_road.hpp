#pragma once
// The remote road of a non-streamed request that the routing decision sends to
// an upstream: the request as received, the upstream's answer passed back.

#include <optional>
#include <string>

#include "model/chat_request.hpp"
#include "server/chat/road_answer.hpp"
#include "server/core/app_state.hpp"

namespace lorvanta::server::chat {

// Logs a failed send (ERROR) and each answer (INFO); counts a JSON answer as a
// remote completion; copies the upstream's first x-request-id into
// x-lorvanta-request-id.
RoadTask call_remote_upstream(const core::AppState& state, model::ChatCompletionRequest request,
                              std::optional<std::string> client_auth);

}  // namespace lorvanta::server::chat

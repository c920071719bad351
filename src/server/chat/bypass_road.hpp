#pragma once
// The road of a non-streamed request that carries the bypass header: sent to
// the request's upstream as received, without classification, its answer passed back.

#include <optional>
#include <string>

#include "model/chat_request.hpp"
#include "server/chat/road_answer.hpp"
#include "server/core/app_state.hpp"

namespace lorvanta::server::chat {

// Logs nothing; counts every answer read as a bypassed request, with the
// tokens its usage reports (0 when the body is not JSON).
RoadTask proxy_to_upstream(const core::AppState& state, model::ChatCompletionRequest request,
                           std::optional<std::string> client_auth);

}  // namespace lorvanta::server::chat

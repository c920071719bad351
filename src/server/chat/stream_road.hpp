#pragma once
// The road of every streamed request: the routing decision with this road's
// own lines, the stream count before the send, usage asked for when the client
// did not say, and the answer relayed as an event stream. A local refusal that
// speaks of an exceeded context is sent once more to the remote upstream.

#include <optional>
#include <string>

#include "model/chat_request.hpp"
#include "server/app_state.hpp"
#include "server/chat/road_answer.hpp"
#include "server/routing/routing_decision.hpp"

namespace lorvanta::server::chat {

RoadTask stream_chat_completion(const AppState& state, model::ChatCompletionRequest request,
                                std::optional<std::string> client_auth);

// The stream road's fast-routing lines (INFO).
std::string stream_fast_local_line(const routing::FastRouting& fast);
std::string stream_fast_fallback_line(const routing::FastRouting& fast);

}  // namespace lorvanta::server::chat

#pragma once
// The road of every streamed request: the routing decision with this road's
// own lines, the stream count before the send, usage asked for when the client
// did not say, and the answer relayed as an event stream. A local refusal that
// speaks of an exceeded context is sent once more to the remote upstream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/chat_request.hpp"
#include "server/chat/road_answer.hpp"
#include "server/core/app_state.hpp"

namespace lorvanta::server::chat {

RoadTask stream_chat_completion(const core::AppState& state, model::ChatCompletionRequest request,
                                std::optional<std::string> client_auth);

// What the road does with the first answer head.
enum class FirstAnswerStep : std::uint8_t {
  Relay,           // 2xx: relayed
  ReportAndRelay,  // any other status but a local 400: logged, then relayed all the same
  PassOn,          // a local 400 that names no exceeded context: its body passed on as JSON
  FallBack,        // a local 400 whose text holds "exceed" or "context": sent again, remote
};

// A 400 of the local LLM, whose body is read whole before the road goes on.
bool is_local_refusal(unsigned status, bool is_local) noexcept;

// From the status, whether the local LLM answered, and the decoded body of a
// local refusal (looked at for nothing else); the words are matched case-sensitively.
FirstAnswerStep first_answer_step(unsigned status, bool is_local, std::string_view refusal_text) noexcept;

}  // namespace lorvanta::server::chat

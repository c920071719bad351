#pragma once
// Every line that the chat roads, the fast-routing path and the relay log, all
// with the target "lorvanta::server". Each takes the values its line shows and
// hands its template to the logger, so that nothing is formatted for a level
// that is off.

#include <cstdint>
#include <string_view>

#include "client/client_error.hpp"
#include "server/chat/elapsed.hpp"
#include "server/chat/upstream_attempt.hpp"
#include "server/routing/routing_decision.hpp"

namespace lorvanta::server::chat {

// INFO, when the fast-local test passed: "Fast routing (non-stream): ... → local
// LLM, messages {kept}/{total}", or "... — all {total} messages exceed local
// budget, falling back" when the budget kept nothing. Nothing otherwise.
void log_non_stream_fast_routing(const routing::RouteDecision& decision);
// The same for the stream road: "Fast routing: ..." and "... falling back to remote".
void log_stream_fast_routing(const routing::RouteDecision& decision);

// The remote road: ERROR "Non-stream connect failed (...)"; INFO "Non-stream complete (...)".
void log_non_stream_connect_failed(std::string_view model, const UpstreamAttempt& attempt,
                                   const SendFailure& failure);
void log_non_stream_complete(std::string_view model, const UpstreamAttempt& attempt, unsigned status);

// The local road: ERROR "Local LLM failed (...)"; INFO "Local LLM complete (...)".
void log_local_failed(std::string_view model, const SendFailure& failure);
void log_local_complete(std::string_view model, const UpstreamAttempt& attempt);

// The stream road, all ERROR.
void log_local_stream_failed(std::string_view model, const SendFailure& failure);
void log_stream_connect_failed(std::string_view model, const UpstreamAttempt& attempt,
                               const SendFailure& failure);
void log_local_400(std::string_view model, std::string_view text);
void log_context_overflow(std::string_view model);
// Before the fallback is sent: its url without user information and its auth source.
void log_fallback_request(std::string_view model, const UpstreamAttempt& attempt);
void log_fallback_succeeded(unsigned status);
// `body` as read; shown with each invalid UTF-8 sequence replaced.
void log_fallback_failed(unsigned status, std::string_view body);
void log_stream_non_2xx(unsigned status, std::string_view model, bool is_local);

// The relay: INFO "Stream complete (...)"; ERROR "Stream mid-response disconnect (...)".
void log_stream_complete(std::string_view model, Clock::time_point started, std::uint64_t bytes);
void log_stream_mid_disconnect(std::string_view model, Clock::time_point started, std::uint64_t bytes,
                               const client::ClientError& error);

}  // namespace lorvanta::server::chat

/*
 * Entry point of the chat handler. It reads the authorization and bypass headers, counts and logs
 * the request, and sends it down one road. Streaming is tested first, so a streamed request with
 * the bypass header still takes the stream road. A non-streamed bypass skips routing, and every
 * other request goes through decide_route. Each road returns a RoadResult, whose error is turned
 * into an HTTP response here.
 */
#include "server/chat/chat_completions.hpp"

#include <algorithm>

#include "logging/log.hpp"
#include "server/chat/bypass_road.hpp"
#include "server/chat/local_road.hpp"
#include "server/chat/remote_road.hpp"
#include "server/chat/road_lines.hpp"
#include "server/chat/stream_road.hpp"
#include "server/routing/routing_decision.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::server::chat {
namespace {

// TAB and the visible ASCII bytes with the blank.
bool plain_header_text(std::string_view value) noexcept {
  // all_of is true on an empty value, so "" passes; a line feed, DEL (0x7F) or any byte above 0x7E
  // fails.
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

RoadTask routed(const core::AppState& state, model::ChatCompletionRequest request,
                std::optional<std::string> client_auth) {
  routing::RouteDecision decision = routing::decide_route(request, state.config);
  // The routing decision is logged before the chosen road runs.
  log_non_stream_fast_routing(decision);
  switch (decision.kind) {
    case routing::RouteKind::LocalAsReceived:
      co_return co_await call_local_llm(state, std::move(request));
    case routing::RouteKind::LocalFastRouted:
      // apply_to consumes the decision and rewrites the request, given the configured local model,
      // before it is posted to the local LLM.
      std::move(decision).apply_to(request, state.config.llm.model);
      co_return co_await call_local_llm(state, std::move(request));
    // Remote leaves the switch for the call below; the other cases return from inside it.
    case routing::RouteKind::Remote:
      break;
  }
  co_return co_await call_remote_upstream(state, std::move(request), std::move(client_auth));
}

}  // namespace

std::optional<std::string> client_authorization(const net::HeaderList& headers) {
  const std::string* value = headers.find("authorization");
  // A value that fails the byte test is treated as absent, so it is never forwarded upstream.
  if (value == nullptr || !plain_header_text(*value)) return std::nullopt;
  return *value;
}

bool bypass_requested(const net::HeaderList& headers) {
  const std::string* value = headers.find("x-lorvanta-bypass");
  // "TRUE" or "True" passes; " true", "yes" or "1" does not.
  return value != nullptr && plain_header_text(*value) && text::equals_ignoring_ascii_case(*value, "true");
}

boost::asio::awaitable<http::Response> chat_completions(std::shared_ptr<const core::AppState> state,
                                                        net::HeaderList headers,
                                                        model::ChatCompletionRequest request) {
  std::optional<std::string> client_auth = client_authorization(headers);
  // Counted before any road runs, so requests that later fail are counted too.
  state->requests_processed->write([](std::uint64_t& count) { count += 1; });
  const bool bypass = bypass_requested(headers);
  // A request without the stream field is non-streamed.
  const bool stream = request.stream.value_or(false);
  log::info("lorvanta::server", "Chat completion request: model={}, messages={}, stream={}, bypass={}",
            request.model, request.messages.size(), stream, bypass);

  // Each road awaited in a statement of its own: GCC 12 mishandles co_await
  // inside a conditional expression.
  RoadResult result;
  if (stream) {
    result = co_await stream_chat_completion(*state, std::move(request), std::move(client_auth));
  } else if (bypass) {
    result = co_await proxy_to_upstream(*state, std::move(request), std::move(client_auth));
  } else {
    result = co_await routed(*state, std::move(request), std::move(client_auth));
  }
  if (!result) co_return result.error().to_response();
  co_return std::move(*result);
}

}  // namespace lorvanta::server::chat

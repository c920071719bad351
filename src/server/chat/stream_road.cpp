/*
 * Sends a streamed chat request to the local LLM or to a remote upstream and turns the answer into
 * an event-stream response. stream_chat_completion keeps the client's model and messages, lets the
 * routing decision rewrite the request, counts the stream, builds one UpstreamAttempt and opens
 * it. first_answer_step then sorts the answer head. A 2xx answer, and any other status except a
 * local 400, becomes an event_stream around a RelayStream. A local 400 is read whole and then
 * either passed on as JSON or, when it speaks of context, handed to fall_back_to_remote, which
 * restores the client's model and messages and sends once to the remote upstream.
 */
#include "server/chat/stream_road.hpp"

#include <boost/asio/this_coro.hpp>
#include <string>

#include "server/chat/probe_address.hpp"
#include "server/chat/relay_stream.hpp"
#include "server/chat/road_lines.hpp"
#include "server/chat/tcp_probe.hpp"
#include "server/chat/upstream_attempt.hpp"
#include "text/utf8.hpp"

namespace lorvanta::server::chat {
namespace {

// The range is inclusive, so 204 counts as success and 300 does not.
bool is_success(unsigned status) noexcept { return status >= 200 && status <= 299; }

http::Response event_stream(const core::AppState& state, client::Answer answer, std::string model,
                            bool is_local) {
  http::Response response;
  // The upstream's status is kept, so a ReportAndRelay answer such as 503 still reaches the client
  // with 503 while its body is relayed as an event stream.
  response.status = answer.status;
  // These three and the CORS headers.
  response.headers.reserve(5);
  response.headers.add("content-type", "text/event-stream");
  response.headers.add("cache-control", "no-cache");
  response.headers.add("x-accel-buffering", "no");
  response.body =
      std::make_unique<RelayStream>(std::move(answer.body), state.stats, std::move(model), is_local);
  return response;
}

// A body read whole for a log line; one that breaks off or grows beyond the
// answer limit counts as empty. The caller releases the body afterwards, which
// closes an upstream connection that still has more to send.
boost::asio::awaitable<std::string> read_error_body(client::ResponseBody& body) {
  // The failure's text is never shown, so it needs no url.
  auto bytes = co_await client::read_all(body, {});
  // A failed read gives an empty string, so the log line and the passed-on body are empty instead
  // of the road failing.
  co_return bytes ? std::move(*bytes) : std::string();
}

// The request sent again, to the remote upstream, after the local LLM refused
// it for its context: the client's model and messages, everything else as sent.
RoadTask fall_back_to_remote(const core::AppState& state, model::ChatCompletionRequest request,
                             const std::string& client_model, std::vector<model::ChatMessage> client_messages,
                             const std::optional<std::string>& client_auth) {
  // The client's model and messages go back in because apply_to replaced them for the local call;
  // stream_options stays as the first try set it.
  request.model = client_model;
  request.messages = std::move(client_messages);
  // The default start is now, so the fallback's elapsed values count from the fallback and not
  // from the first try.
  UpstreamAttempt attempt =
      remote_attempt(state.config.upstream_for_model(client_model), request, client_auth);
  log_fallback_request(client_model, attempt);

  // Nothing is counted here; the stream was counted once before the first send.
  auto answer = co_await attempt.open(*state.http_client);
  if (!answer)
    co_return std::unexpected(
        core::AppError::upstream("Fallback to remote failed: " + answer.error().message()));
  if (is_success(answer->status)) {
    log_fallback_succeeded(answer->status);
    co_return event_stream(state, std::move(*answer), client_model, false);
  }
  std::string body = co_await read_error_body(*answer->body);
  answer->body.reset();
  log_fallback_failed(answer->status, body);
  // The remote status and its raw bytes are passed on, not the lossy text that was logged.
  co_return core::json_passthrough(answer->status, std::move(body));
}

}  // namespace

bool is_local_refusal(unsigned status, bool is_local) noexcept { return is_local && status == 400; }

FirstAnswerStep first_answer_step(unsigned status, bool is_local, std::string_view refusal_text) noexcept {
  if (is_local_refusal(status, is_local)) {
    // The match is case-sensitive: "prompt exceeds context length" gives FallBack, while "Context
    // too long" holds neither word and gives PassOn.
    const bool overflow = refusal_text.find("exceed") != std::string_view::npos ||
                          refusal_text.find("context") != std::string_view::npos;
    return overflow ? FirstAnswerStep::FallBack : FirstAnswerStep::PassOn;
  }
  // For example, a remote 400 or a local 503 gives ReportAndRelay.
  return is_success(status) ? FirstAnswerStep::Relay : FirstAnswerStep::ReportAndRelay;
}

RoadTask stream_chat_completion(const core::AppState& state, model::ChatCompletionRequest request,
                                std::optional<std::string> client_auth) {
  const config::Config& config = state.config;
  // These are copied before apply_to, which consumes the decision and rewrites the request's model
  // and messages.
  const std::string client_model = request.model;
  std::vector<model::ChatMessage> client_messages = request.messages;

  routing::RouteDecision decision = routing::decide_route(request, config);
  log_stream_fast_routing(decision);
  // Any route kind other than Remote goes to the local LLM.
  const bool is_local = decision.kind != routing::RouteKind::Remote;
  std::move(decision).apply_to(request, config.llm.model);

  // The stream is counted before the send, so sends that fail are counted too; local streams count
  // under the configured LLM model and remote ones under the client's model.
  state.stats->write([&](core::ProxyStats& stats) {
    if (is_local) {
      stats.record_llm_stream(config.llm.model);
    } else {
      stats.record_remote_stream(client_model);
    }
  });
  const Clock::time_point start = Clock::now();

  // Set only when the client sent no stream_options; the client's own value is sent as it is.
  if (!request.stream_options) request.stream_options = model::StreamOptions{true};
  UpstreamAttempt attempt =
      is_local ? local_attempt(config.llm.endpoint, request, start)
               : remote_attempt(config.upstream_for_model(request.model), request, client_auth, start);

  auto answer = co_await attempt.open(*state.http_client);
  if (!answer) {
    if (is_local) {
      log_local_stream_failed(client_model, answer.error());
    } else {
      log_stream_connect_failed(client_model, attempt, answer.error());
      const auto executor = co_await boost::asio::this_coro::executor;
      // The probe runs detached after this road has returned, and attempt.upstream is always set
      // here because remote_attempt fills it.
      spawn_tcp_probe(executor, probe_address(attempt.upstream->url));
    }
    co_return std::unexpected(
        core::AppError::upstream("Failed to call upstream: " + answer.error().message()));
  }

  const unsigned status = answer->status;
  // A local 400 is read whole first: its text chooses between passing it on and the fallback.
  std::string refusal;
  std::string refusal_text;
  if (is_local_refusal(status, is_local)) {
    // The body must be read before the switch, because its text chooses the step.
    refusal = co_await read_error_body(*answer->body);
    answer->body.reset();
    // The lossy text serves only the decision and the log; PassOn sends the raw bytes in refusal.
    refusal_text = text::lossy_utf8(refusal);
    log_local_400(client_model, refusal_text);
  }
  switch (first_answer_step(status, is_local, refusal_text)) {
    case FirstAnswerStep::PassOn:
      co_return core::json_passthrough(status, std::move(refusal));
    case FirstAnswerStep::FallBack:
      log_context_overflow(client_model);
      co_return co_await fall_back_to_remote(state, std::move(request), client_model,
                                             std::move(client_messages), client_auth);
    case FirstAnswerStep::ReportAndRelay:
      log_stream_non_2xx(status, client_model, is_local);
      break;
    case FirstAnswerStep::Relay:
      break;
  }
  // The relay gets the local LLM's model name for a local stream and the client's model for a
  // remote one.
  co_return event_stream(state, std::move(*answer), is_local ? config.llm.model : client_model, is_local);
}

}  // namespace lorvanta::server::chat

/*
 * Writes the log lines of the chat roads, the fast-routing path and the relay, all under one
 * target. Most functions take values already measured, such as a failure's elapsed seconds, and
 * hand them straight to an ERROR line. The INFO lines that close a request first ask wanted() and
 * only then read the clock through seconds_since, so with INFO off a finished request costs no
 * clock read. The two fast-routing functions differ only in wording, and both print nothing when
 * the decision carries no fast result.
 */
#include "server/chat/road_lines.hpp"

#include "client/client_error.hpp"
#include "logging/log.hpp"
#include "server/http/status_text.hpp"
#include "text/url_display.hpp"
#include "text/utf8.hpp"

namespace lorvanta::server::chat {
namespace {

// Every line here uses this target, so a sink can enable or silence all road lines through this
// one name.
constexpr std::string_view kTarget = "lorvanta::server";

// Whether a line at `level` would be written: the values of the lines that end
// every request are worked out only then.
bool wanted(log::Level level) {
  const log::Sink* sink = log::current();
  // With no sink installed nothing is wanted, so the INFO functions return before reading the
  // clock.
  return sink != nullptr && sink->enabled(level, kTarget);
}

}  // namespace

void log_non_stream_fast_routing(const routing::RouteDecision& decision) {
  if (!decision.fast) return;
  const routing::FastRouting& fast = *decision.fast;
  // nothing_kept() chooses the fallback wording, which prints only the total and not kept/total.
  if (fast.nothing_kept()) {
    // The confidence is printed with two decimals, so 0.9 shows as 0.90.
    log::info(kTarget,
              "Fast routing (non-stream): intent={} conf={:.2f} \u2014 all {} messages exceed local budget, "
              "falling back",
              as_str(fast.intent), fast.confidence, fast.total);
  } else {
    log::info(kTarget, "Fast routing (non-stream): intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
              as_str(fast.intent), fast.confidence, fast.kept, fast.total);
  }
}

void log_stream_fast_routing(const routing::RouteDecision& decision) {
  if (!decision.fast) return;
  const routing::FastRouting& fast = *decision.fast;
  if (fast.nothing_kept()) {
    log::info(kTarget,
              "Fast routing: intent={} conf={:.2f} \u2014 all {} messages exceed local budget, falling back "
              "to remote",
              as_str(fast.intent), fast.confidence, fast.total);
  } else {
    log::info(kTarget, "Fast routing: intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
              as_str(fast.intent), fast.confidence, fast.kept, fast.total);
  }
}

void log_non_stream_connect_failed(std::string_view model, const UpstreamAttempt& attempt,
                                   const SendFailure& failure) {
  // elapsed comes from the failure, fixed when the send failed, and body_bytes gets a tilde
  // because it is the attempt's estimate rather than the bytes sent.
  log::error(kTarget,
             "Non-stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={}): {}",
             model, failure.elapsed, attempt.body_bytes, failure.error.connect, failure.error.timeout,
             client::error_chain_text(failure.error));
}

void log_non_stream_complete(std::string_view model, const UpstreamAttempt& attempt, unsigned status) {
  // The elapsed value below is read at this call, so it counts from the attempt's start up to the
  // moment the answer is logged.
  if (!wanted(log::Level::info)) return;
  log::info(kTarget, "Non-stream complete (model={} elapsed={:.1f}s status={})", model,
            seconds_since(attempt.start), http::status_text(status));
}

void log_local_failed(std::string_view model, const SendFailure& failure) {
  log::error(kTarget, "Local LLM failed (model={} elapsed={:.1f}s connect={} timeout={}): {}", model,
             failure.elapsed, failure.error.connect, failure.error.timeout,
             client::error_chain_text(failure.error));
}

void log_local_complete(std::string_view model, const UpstreamAttempt& attempt) {
  if (!wanted(log::Level::info)) return;
  log::info(kTarget, "Local LLM complete (model={} elapsed={:.1f}s)", model, seconds_since(attempt.start));
}

void log_local_stream_failed(std::string_view model, const SendFailure& failure) {
  log::error(kTarget, "Local LLM stream failed (model={} elapsed={:.1f}s connect={} timeout={}): {}", model,
             failure.elapsed, failure.error.connect, failure.error.timeout,
             client::error_chain_text(failure.error));
}

void log_stream_connect_failed(std::string_view model, const UpstreamAttempt& attempt,
                               const SendFailure& failure) {
  // Unlike the non-stream failure line, this one also prints the body and decode flags, and the
  // error's debug text after the cause chain.
  const client::ClientError& error = failure.error;
  log::error(kTarget,
             "Stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={} body={} "
             "decode={}): {} | debug: {}",
             model, failure.elapsed, attempt.body_bytes, error.connect, error.timeout, error.body,
             error.decode, client::error_chain_text(error), error.debug);
}

void log_local_400(std::string_view model, std::string_view text) {
  log::error(kTarget, "Local LLM 400 (model={}): {}", model, text);
}

void log_context_overflow(std::string_view model) {
  log::error(kTarget, "Context overflow \u2014 falling back to remote for model={}", model);
}

void log_fallback_request(std::string_view model, const UpstreamAttempt& attempt) {
  // auth_source_name shows only where the authorization came from, never its value.
  log::error(kTarget, "Fallback request: url={} model={} auth_source={}",
             text::url_for_display(attempt.request.url), model, auth_source_name(attempt.auth_source));
}

void log_fallback_succeeded(unsigned status) {
  // Logged at ERROR like the other fallback lines, so it shows wherever the fallback's request and
  // failure lines show.
  log::error(kTarget, "Fallback to remote succeeded: status={}", http::status_text(status));
}

void log_fallback_failed(unsigned status, std::string_view body) {
  log::error(kTarget, "Fallback to remote failed: status={} body={}", http::status_text(status),
             text::lossy_utf8(body));
}

void log_stream_non_2xx(unsigned status, std::string_view model, bool is_local) {
  // is_local tells the reader whether the local LLM or a remote upstream gave the status.
  log::error(kTarget, "Stream upstream returned non-2xx: {} (model={} local={})", http::status_text(status),
             model, is_local);
}

// Takes a time point rather than an UpstreamAttempt, so a caller that no longer holds the attempt
// can still report elapsed time.
void log_stream_complete(std::string_view model, Clock::time_point started, std::uint64_t bytes) {
  if (!wanted(log::Level::info)) return;
  log::info(kTarget, "Stream complete (model={} elapsed={:.1f}s bytes={})", model, seconds_since(started),
            bytes);
}

void log_stream_mid_disconnect(std::string_view model, Clock::time_point started, std::uint64_t bytes,
                               const client::ClientError& error) {
  // bytes is what was relayed before the break, and the connect and timeout flags come from the
  // client's error.
  log::error(
      kTarget, "Stream mid-response disconnect (model={} elapsed={:.1f}s bytes={} connect={} timeout={}): {}",
      model, seconds_since(started), bytes, error.connect, error.timeout, client::error_chain_text(error));
}

}  // namespace lorvanta::server::chat

/*
 * Measures elapsed time for the roads' log lines and gathers a client error's flags and cause text
 * into one comparable record.
 */
#include "server/chat/send_failure.hpp"

#include "server/error_chain.hpp"

namespace lorvanta::server::chat {

float seconds_since(Clock::time_point start) noexcept {
  const auto elapsed = Clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  // For example, 2.35 s splits into whole 2 and nanos 350000000, giving 2 + 0.35 = 2.35.
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

SendFailureFields send_failure_fields(Clock::time_point start, const client::ClientError& error) {
  return SendFailureFields{seconds_since(start), error.connect, error.timeout, error_chain_text(error)};
}

}  // namespace lorvanta::server::chat

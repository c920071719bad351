#pragma once
// The fields that the failure lines of the chat roads give for a send that got
// no answer, and the elapsed time they print.

#include <chrono>
#include <string>

#include "server/client/client_error.hpp"

namespace lorvanta::server::chat {

using Clock = std::chrono::steady_clock;

// Seconds since `start` as a 32-bit float: whole seconds plus nanoseconds / 10^9.
float seconds_since(Clock::time_point start) noexcept;

struct SendFailureFields {
  float elapsed = 0;  // printed with one decimal
  bool connect = false;
  bool timeout = false;
  std::string cause;  // the error's text, then " → " and each cause's text

  friend bool operator==(const SendFailureFields&, const SendFailureFields&) = default;
};

SendFailureFields send_failure_fields(Clock::time_point start, const client::ClientError& error);

}  // namespace lorvanta::server::chat

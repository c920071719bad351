#pragma once
// The clock of the roads and the elapsed seconds that their log lines show.

#include <chrono>

namespace lorvanta::server::chat {

using Clock = std::chrono::steady_clock;

// Seconds since `start` as a 32-bit float: whole seconds plus nanoseconds / 10^9.
float seconds_since(Clock::time_point start) noexcept;

}  // namespace lorvanta::server::chat

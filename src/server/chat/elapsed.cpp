/*
 * Turns a steady-clock interval into seconds as a float for the roads' log lines.
 */
#include "server/chat/elapsed.hpp"

namespace lorvanta::server::chat {

float seconds_since(Clock::time_point start) noexcept {
  const auto elapsed = Clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds are split from the remainder so the fraction is computed on its own: 2.5 s gives
  // 2 + 500000000 / 1e9 = 2.5.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

}  // namespace lorvanta::server::chat

#pragma once
// A broken invariant at start-up: the message goes to standard error and the
// process ends with status 101.

#include <string_view>

namespace lorvanta::log {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace lorvanta::log

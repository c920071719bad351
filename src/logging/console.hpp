#pragma once
// Standard output for log lines: each line is written whole, unbuffered, so
// lines from different threads never mix and none waits in a buffer.

#include <string_view>

namespace lorvanta::log {

void write_to_stdout(std::string_view line) noexcept;

}  // namespace lorvanta::log

#pragma once
// The layout of one log line: UTC timestamp with microseconds, the level
// right-aligned in five, on the console the thread, then "target: message".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace lorvanta::log {

struct LineStyle {
  bool colours = true;
  bool with_thread = true;
};

// True unless NO_COLOR is set to a non-empty value.
bool colours_from_environment() noexcept;

// "2024-01-02T03:04:05.123456Z"
std::string utc_timestamp(std::chrono::system_clock::time_point time);
// "2024-01-02"
std::string utc_date(std::chrono::system_clock::time_point time);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR"
std::string_view padded_level_name(Level level) noexcept;

// One line, ending in a line feed; the control characters of the message are
// escaped (text::append_escaping_controls), so it holds no other line feed.
std::string format_line(const LineStyle& style, std::chrono::system_clock::time_point time, Level level,
                        std::uint64_t thread, std::string_view target, std::string_view message);

}  // namespace lorvanta::log

/*
 * Builds the text of log lines: UTC timestamps and dates from gmtime_r, fixed-width level names,
 * and optional ANSI colouring around each styled part. format_line joins these parts and escapes
 * the control characters of the message.
 */
#include "logging/line_format.hpp"

#include <cstdlib>
#include <ctime>

#include "text/control_escape.hpp"

namespace lorvanta::log {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// ANSI foreground colours by level; a value outside the enum gets no colour.
std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";
    case Level::debug:
      return "\x1b[34m";
    case Level::info:
      return "\x1b[32m";
    case Level::warn:
      return "\x1b[33m";
    case Level::error:
      return "\x1b[31m";
  }
  return "";
}

std::tm utc_fields(std::chrono::system_clock::time_point time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm fields{};
  // gmtime_r fills a struct owned by the caller, so concurrent callers do not share a buffer.
  gmtime_r(&seconds, &fields);
  return fields;
}

void append_styled(std::string& out, bool colours, std::string_view style, std::string_view text) {
  if (colours) out += style;
  out += text;
  // Each styled part is reset right away, so its colour never runs into the text that follows.
  if (colours) out += kReset;
}

}  // namespace

bool colours_from_environment() noexcept {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || no_color[0] == '\0';
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  const std::tm f = utc_fields(time);
  // The sub-second remainder is truncated to whole microseconds: a remainder of 0.1234567 s gives
  // 123456.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          time - std::chrono::floor<std::chrono::seconds>(time))
                          .count();
  // tm counts years from 1900 and months from 0.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                     f.tm_hour, f.tm_min, f.tm_sec, micros);
}

std::string utc_date(std::chrono::system_clock::time_point time) {
  const std::tm f = utc_fields(time);
  return fmt::format("{:04}-{:02}-{:02}", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
}

std::string_view padded_level_name(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return " INFO";
    case Level::warn:
      return " WARN";
    case Level::error:
      return "ERROR";
  }
  return "?????";
}

std::string format_line(const LineStyle& style, std::chrono::system_clock::time_point time, Level level,
                        std::uint64_t thread, std::string_view target, std::string_view message) {
  std::string line;
  // 64 bytes is reserved for the fixed parts, on top of the target and message lengths.
  line.reserve(64 + target.size() + message.size());
  append_styled(line, style.colours, kDim, utc_timestamp(time));
  line += ' ';
  append_styled(line, style.colours, level_colour(level), padded_level_name(level));
  line += ' ';
  if (style.with_thread) {
    // Thread numbers are padded to at least two digits, so thread 7 prints as ThreadId(07).
    line += fmt::format("ThreadId({:02}) ", thread);
  }
  // The colon is part of the dimmed text.
  append_styled(line, style.colours, kDim, fmt::format("{}:", target));
  line += ' ';
  // Messages carry texts of clients and upstreams: one event stays one line.
  text::append_escaping_controls(line, message);
  line += '\n';
  return line;
}

}  // namespace lorvanta::log

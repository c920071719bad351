#pragma once
// Which events reach the log: a comma-separated list of directives, each a level
// name ("info"), a target and a level ("lorvanta::server=debug"), or a target
// alone (every level of it). The most specific matching directive decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace lorvanta::startup {

enum class LevelFilter : std::uint8_t { off = 0, error, warn, info, debug, trace };

struct LogDirective {
  std::string target;  // empty: every target
  LevelFilter level = LevelFilter::trace;
  friend bool operator==(const LogDirective&, const LogDirective&) = default;
};

class LogFilter {
 public:
  // Nullopt when the text cannot be read as directives.
  static std::optional<LogFilter> parse(std::string_view text);
  // The filter of `text`, or that of "info" when it cannot be read.
  static LogFilter parse_or_info(std::string_view text);

  bool enabled(log::Level level, std::string_view target) const noexcept;
  const std::vector<LogDirective>& directives() const noexcept { return directives_; }

 private:
  std::vector<LogDirective> directives_;
};

std::optional<LevelFilter> level_filter_from_name(std::string_view name) noexcept;

}  // namespace lorvanta::startup

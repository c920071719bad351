/*
 * Turns filter text into an ordered list of target and level directives, then answers for an
 * event's level and target whether the directive with the longest target covering that target lets
 * the level through. LogFilter::parse splits the text on commas, trims each piece and reads it
 * with parse_directive, which uses level_filter_from_name for the level names. enabled only scans
 * the stored list and never reads the text again.
 */
#include "main/log_filter.hpp"

#include <array>
#include <utility>

#include "text/ascii_case.hpp"

namespace lorvanta::startup {
namespace {

// Strips spaces, tabs, carriage returns and line feeds from both ends; text made only of blanks
// gives an empty view.
std::string_view trim(std::string_view text) noexcept {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A target covers itself and the targets below it ("a" covers "a::b", not "ab").
bool covers(std::string_view directive_target, std::string_view target) noexcept {
  // An empty directive target comes from a bare level name and covers every target.
  if (directive_target.empty()) return true;
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  // The rest must begin a new path segment, so "a" matches "a::b" but not "ab".
  return rest.empty() || rest.starts_with("::");
}

std::optional<LogDirective> parse_directive(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    // A bare level name such as "warn" applies to every target; any other bare name is a target
    // allowed at every level.
    if (auto level = level_filter_from_name(text)) return LogDirective{"", *level};
    return LogDirective{std::string(text), LevelFilter::trace};
  }
  const std::string_view target = trim(text.substr(0, equals));
  const std::string_view level_name = trim(text.substr(equals + 1));
  // "=debug" is refused rather than read as an all-targets directive, and "a=b=c" fails because
  // "b=c" is no level name.
  if (target.empty()) return std::nullopt;
  auto level = level_filter_from_name(level_name);
  if (!level) return std::nullopt;
  return LogDirective{std::string(target), *level};
}

}  // namespace

std::optional<LevelFilter> level_filter_from_name(std::string_view name) noexcept {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> names{{
      {"off", LevelFilter::off},
      {"error", LevelFilter::error},
      {"warn", LevelFilter::warn},
      {"info", LevelFilter::info},
      {"debug", LevelFilter::debug},
      {"trace", LevelFilter::trace},
  }};
  for (const auto& [spelling, level] : names) {
    // The comparison ignores ASCII case, so "WARN" and "Warn" both give warn.
    if (text::equals_ignoring_ascii_case(name, spelling)) return level;
  }
  return std::nullopt;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Empty pieces, as in "info,,a=debug" or after a trailing comma, are skipped; empty text gives
    // a filter with no directives, under which enabled is false for every event.
    if (piece.empty()) continue;
    auto directive = parse_directive(piece);
    // One unreadable piece fails the whole text, not only that directive.
    if (!directive) return std::nullopt;
    // A later directive for the same target replaces the earlier one.
    std::erase_if(filter.directives_, [&](const LogDirective& d) { return d.target == directive->target; });
    filter.directives_.push_back(std::move(*directive));
  }
  return filter;
}

LogFilter LogFilter::parse_or_info(std::string_view text) {
  if (auto filter = parse(text)) return std::move(*filter);
  // "info" is always a level name, so this parse cannot fail.
  return *parse("info");
}

bool LogFilter::enabled(log::Level level, std::string_view target) const noexcept {
  const LogDirective* best = nullptr;
  // Two different targets of the same length cannot both cover one target, and parse keeps one
  // directive per target, so the longest is unique; with "info,lorvanta::server=debug", target
  // "lorvanta::server::http" picks the 16-character directive over the empty one.
  for (const LogDirective& d : directives_) {
    if (covers(d.target, target) && (best == nullptr || d.target.size() > best->target.size())) best = &d;
  }
  // With no covering directive the event is off; otherwise the level's numeric value must not
  // exceed that of the chosen directive's filter.
  return best != nullptr && static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(best->level);
}

}  // namespace lorvanta::startup

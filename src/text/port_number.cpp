/*
 * Parses a decimal port after checking that the text is one to five ASCII digits, so signs and
 * spaces never reach from_chars.
 */
#include "text/port_number.hpp"

#include <charconv>

namespace lorvanta::text {

std::optional<std::uint16_t> parse_port_number(std::string_view text) noexcept {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // Five digits can reach 99999, so the range check is still needed; leading zeros are accepted,
  // and 00080 gives 80.
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace lorvanta::text

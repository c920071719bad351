#pragma once
// A TCP port written in decimal digits only: "0" to "65535", at most five digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvanta::text {

std::optional<std::uint16_t> parse_port_number(std::string_view text) noexcept;

}  // namespace lorvanta::text

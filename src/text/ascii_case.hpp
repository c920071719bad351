#pragma once
// ASCII case: only the letters A-Z fold to a-z; every other byte, those of UTF-8
// sequences included, stays as it is whatever the locale.

#include <string>
#include <string_view>

namespace lorvanta::text {

constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace lorvanta::text

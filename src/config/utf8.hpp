#pragma once
// UTF-8 checks and repair.

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvanta::config {

// Length of the well-formed UTF-8 sequence at the front of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace lorvanta::config

#pragma once
// UTF-8 checks and repair.

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvanta::config {

// Length of the well-formed UTF-8 sequence at the front of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text);

// Length of the ill-formed part at the front of `text` that one U+FFFD stands
// for: the longest start of a well-formed sequence, else one byte; 0 when the
// front is well formed.
std::size_t utf8_ill_formed_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with each ill-formed part replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace lorvanta::config

#pragma once
// UTF-8: the length of the sequence at a byte, checks and repair.

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvanta::text {

// What the `available` (at least 1) bytes at `p` begin with.
struct Utf8Front {
  std::size_t well_formed;  // the length of the well-formed sequence there, or 0
  std::size_t prefix;       // the bytes that begin a well-formed sequence, at least 1
};

// Inline, without loops, ASCII tested last: the JSON reader asks it for every
// byte above 0x7F of a request.
inline Utf8Front utf8_front(const unsigned char* p, std::size_t available) noexcept {
  const unsigned char lead = p[0];
  const auto continues = [&](std::size_t i) { return i < available && (p[i] & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? Utf8Front{2, 2} : Utf8Front{0, 1};
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms (E0), no surrogates (ED).
    if (!continues(1) || (lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F)) return {0, 1};
    return continues(2) ? Utf8Front{3, 3} : Utf8Front{0, 2};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms (F0), nothing above U+10FFFF (F4).
    if (!continues(1) || (lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F)) return {0, 1};
    if (!continues(2)) return {0, 2};
    return continues(3) ? Utf8Front{4, 4} : Utf8Front{0, 3};
  }
  return lead < 0x80 ? Utf8Front{1, 1} : Utf8Front{0, 1};
}

// The length of the well-formed UTF-8 sequence at `p`, or 0.
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) noexcept {
  return utf8_front(p, available).well_formed;
}

// The same at the front of `text`; 0 when it is empty.
std::size_t utf8_sequence_length(std::string_view text) noexcept;

// The length of the ill-formed part at the front of `text` that one U+FFFD
// stands for: the longest start of a well-formed sequence, else one byte; 0 when
// the front is well formed.
std::size_t utf8_ill_formed_length(std::string_view text) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// The text with each ill-formed part replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace lorvanta::text

/*
 * Classifies the UTF-8 sequence at the front of a text with one scanner, which both length queries
 * build on and the whole-text loops call through them. The scanner checks the lead byte's range.
 * It narrows the allowed second byte to exclude overlong forms, surrogates and code points above
 * U+10FFFF. It then reports either a complete sequence or how many bytes form the start of one.
 */
#include "config/utf8.hpp"

namespace lorvanta::config {

namespace {

struct Scan {
  std::size_t well_formed;  // length of the well-formed sequence at the front, or 0
  std::size_t prefix;       // bytes that begin a well-formed sequence, at least 1
};

Scan scan(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 1};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // A continuation byte, C0, C1 or F5..FF cannot start any sequence, so that single byte is ill
    // formed.
    return {0, 1};
  }
  std::size_t i = 1;
  // A text that ends early stops the loop with i below length, so it counts as ill formed.
  for (; i < length && i < text.size(); ++i) {
    const unsigned char b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
  }
  // E.g. E2 82 41: the loop stops at 41 with i = 2, giving {0, 2}, so one U+FFFD covers E2 82 and
  // 41 is read next.
  return i == length ? Scan{length, length} : Scan{0, i};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) { return text.empty() ? 0 : scan(text).well_formed; }

std::size_t utf8_ill_formed_length(std::string_view text) {
  if (text.empty()) return 0;
  const Scan s = scan(text);
  return s.well_formed == 0 ? s.prefix : 0;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(utf8_ill_formed_length(text));
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace lorvanta::config

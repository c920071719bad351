/*
 * Wraps utf8_front for string views and builds whole-text operations on it. Validation walks the
 * text one well-formed sequence at a time and fails at the first ill-formed front. lossy_utf8
 * copies well-formed sequences and replaces each ill-formed prefix with one U+FFFD.
 */
#include "text/utf8.hpp"

namespace lorvanta::text {
namespace {

Utf8Front front(std::string_view text) noexcept {
  return utf8_front(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) noexcept {
  // An empty text returns 0 before utf8_front is called, since that function needs at least one
  // byte.
  return text.empty() ? 0 : front(text).well_formed;
}

std::size_t utf8_ill_formed_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const Utf8Front f = front(text);
  return f.well_formed == 0 ? f.prefix : 0;
}

bool is_valid_utf8(std::string_view text) noexcept {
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
    const Utf8Front f = front(text);
    if (f.well_formed == 0) {
      // Given F0 9F 41, F0 is followed by the continuation byte 9F, but 41 does not continue, so
      // the two-byte prefix becomes one U+FFFD and 41 is kept.
      out += "\xEF\xBF\xBD";
      text.remove_prefix(f.prefix);
    } else {
      out.append(text.substr(0, f.well_formed));
      text.remove_prefix(f.well_formed);
    }
  }
  return out;
}

}  // namespace lorvanta::text

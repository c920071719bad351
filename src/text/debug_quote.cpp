#include "text/debug_quote.hpp"

#include <charconv>

#include "text/utf8.hpp"

namespace lorvanta::text {
namespace {

// Decodes one well-formed UTF-8 sequence.
char32_t decode_utf8(std::string_view sequence) noexcept {
  // Callers pass only sequences that utf8_sequence_length accepted, so the size is 1 to 4 and
  // continuation bytes need no checking here.
  const auto* p = reinterpret_cast<const unsigned char*>(sequence.data());
  switch (sequence.size()) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

void append_hex(std::string& out, unsigned value) {
  char buffer[8];
  // Lowercase hex without leading zeros: 0x1B gives 1b, and the largest code point, 10ffff, takes
  // six of the eight buffer bytes.
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr);
}

// C0 below 0x20, then DEL and C1 from 0x7F to 0x9F.
bool is_control(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_control_or_invisible(char32_t cp) noexcept {
  if (is_control(cp)) return true;
  if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;  // private use
  return false;
}

// How a rule shows the ill-formed front of `text`; it drops what it showed.
void replacement_character(std::string& out, std::string_view& text) {
  out += "\xEF\xBF\xBD";
  // Drops the longest start of a well-formed sequence as one unit, so E2 82 followed by 'A'
  // becomes a single U+FFFD and then 'A'.
  text.remove_prefix(utf8_ill_formed_length(text));
}

void byte_as_is(std::string& out, std::string_view& text) {
  // The ill-formed byte is copied raw, so this rule's output need not be valid UTF-8.
  out += text[0];
  text.remove_prefix(1);
}

void byte_in_hex(std::string& out, std::string_view& text) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(text[0]);
  // Two uppercase hex digits per byte, so 0xFF gives \xFF; every ill-formed byte is shown on its
  // own, unlike with the replacement rule.
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
  text.remove_prefix(1);
}

// The escaper the rules share.
std::string quoted(std::string_view text, bool (*unprintable)(char32_t) noexcept,
                   void (*ill_formed)(std::string&, std::string_view&)) {
  std::string out;
  // Two extra bytes for the quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    // The ill-formed rule must remove at least one byte or the loop never ends; each of the three
    // rules removes one or more.
    if (length == 0) {
      ill_formed(out, text);
      continue;
    }
    const char32_t cp = decode_utf8(text.substr(0, length));
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (unprintable(cp)) {
          out += "\\u{";
          append_hex(out, cp);
          out += '}';
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace

std::string quote_config_value(std::string_view text) {
  return quoted(text, is_control, replacement_character);
}

std::string quote_json_string(std::string_view text) {
  return quoted(text, is_control_or_invisible, byte_as_is);
}

std::string quote_path(std::string_view bytes) { return quoted(bytes, is_control, byte_in_hex); }

}  // namespace lorvanta::text

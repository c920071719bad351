#include "text/control_escape.hpp"

namespace lorvanta::text {
namespace {

// The length of the control character at the front of `text`, 0 when there is none.
std::size_t control_length(std::string_view text) noexcept {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // U+0080 to U+009F: 0xC2 and a continuation byte up to 0x9F.
  if (byte == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

void append_escape(std::string& out, unsigned code) {
  switch (code) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      constexpr std::string_view digits = "0123456789abcdef";
      out += "\\u00";
      out += digits[code >> 4];
      out += digits[code & 0xF];
  }
}

}  // namespace

void append_escaping_controls(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the bytes not yet appended
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = control_length(text.substr(at));
    if (length == 0) {
      ++at;
      continue;
    }
    out.append(text.substr(plain, at - plain));
    // A single byte is its own code; of U+0080 to U+009F the second byte is.
    append_escape(out, static_cast<unsigned char>(text[at + length - 1]));
    at += length;
    plain = at;
  }
  out.append(text.substr(plain));
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaping_controls(out, text);
  return out;
}

}  // namespace lorvanta::text

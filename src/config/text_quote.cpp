#include "config/text_quote.hpp"

#include <fmt/format.h>

#include "config/utf8.hpp"

namespace lorvanta::config {

std::string debug_quoted(std::string_view text) {
  std::string out;
  // Two extra bytes make room for the quotes; escapes can still make the string grow past this.
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips the whole ill-formed run that the one U+FFFD stands for, which is at least one byte,
      // so the loop always advances.
      text.remove_prefix(utf8_ill_formed_length(text));
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 1) {
      switch (lead) {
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
          if (lead < 0x20 || lead == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", lead);
          } else {
            out += static_cast<char>(lead);
          }
      }
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      // C1 control characters U+0080..U+009F
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[1]));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace lorvanta::config

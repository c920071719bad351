/*
 * Prints at most the first 240 bytes of a text between double quotes, with C-style escapes; a
 * longer text is followed by its full length.
 */
#include "support/row_printer.hpp"

#include <cstdio>

namespace lorvanta::testing {
namespace {
constexpr std::size_t kShownBytes = 240;
}

void print_bytes(std::ostream& out, std::string_view bytes) {
  const std::string_view shown = bytes.substr(0, kShownBytes);
  out << '"';
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        // Any other byte below 0x20, or from 0x7f up, is shown as four characters, so byte 0xc3
        // prints as \xc3; escaped has room for those four and the terminator.
        if (byte < 0x20 || byte >= 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          out << escaped;
        } else {
          out << c;
        }
    }
  }
  out << '"';
  // A 300-byte text shows 240 bytes, the closing quote, then "… (300 bytes)".
  if (shown.size() < bytes.size()) out << "… (" << bytes.size() << " bytes)";
}

}  // namespace lorvanta::testing

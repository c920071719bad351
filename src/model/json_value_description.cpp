#include "model/json_value_description.hpp"

#include <charconv>

#include "model/float_format.hpp"
#include "model/utf8_sequence.hpp"

namespace lorvanta::model::detail {
namespace {

// Decodes one well-formed UTF-8 sequence.
unsigned decode_utf8(const unsigned char* p, std::size_t length) noexcept {
  switch (length) {
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

// Characters written as \u{...} in a string description beside the control
// characters: those that show nothing or move text when printed.
bool is_unprintable(unsigned cp) noexcept {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;  // private use
  return false;
}

void append_hex(std::string& out, unsigned value) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  out.append(buf, r.ptr);
}

}  // namespace

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float:
      return "floating point `" + f64_description(number.f) + "`";
  }
  return {};
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (is_unprintable(c)) {
            out += "\\u{";
            append_hex(out, c);
            out += "}";
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(p + i, n - i);
    if (length == 0) {  // not reached for checked strings; kept byte for byte
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const unsigned cp = decode_utf8(p + i, length);
    if (is_unprintable(cp)) {
      out += "\\u{";
      append_hex(out, cp);
      out += "}";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

}  // namespace lorvanta::model::detail

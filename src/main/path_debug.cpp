#include "main/path_debug.hpp"

#include <fmt/format.h>

#include "config/text_quote.hpp"
#include "config/utf8.hpp"

namespace lorvanta::startup {
namespace {

// The escaped text of well-formed UTF-8, without the surrounding quotes.
void append_escaped(std::string& out, std::string_view text) {
  if (text.empty()) return;
  const std::string quoted = config::debug_quoted(text);
  out.append(quoted, 1, quoted.size() - 2);
}

}  // namespace

std::string path_debug(const std::filesystem::path& path) {
  std::string_view text = path.native();
  std::string out = "\"";
  std::size_t run = 0;  // bytes of well-formed UTF-8 not yet written
  while (run < text.size()) {
    const std::size_t length = config::utf8_sequence_length(text.substr(run));
    if (length > 0) {
      run += length;
      continue;
    }
    append_escaped(out, text.substr(0, run));
    out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[run]));
    text.remove_prefix(run + 1);
    run = 0;
  }
  append_escaped(out, text);
  out += '"';
  return out;
}

}  // namespace lorvanta::startup

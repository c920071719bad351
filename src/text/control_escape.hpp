#pragma once
// Text from a client or an upstream written into a log line: every control
// character (C0, DEL and C1) escaped, \n \r \t by name and the others as \u001b,
// so that the text stays on one line and cannot colour or move a console.
// Everything else is kept byte for byte: quotes, backslashes and bytes that are
// not UTF-8 included, so a text without control characters comes out unchanged.

#include <string>
#include <string_view>

namespace lorvanta::text {

void append_escaping_controls(std::string& out, std::string_view text);

std::string escape_controls(std::string_view text);

}  // namespace lorvanta::text

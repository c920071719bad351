#pragma once
// Texts written as quoted strings in debug forms and error messages.

#include <string>
#include <string_view>

#include "text/debug_quote.hpp"

namespace lorvanta::config {

// The text in double quotes, with quotes, backslashes and control characters
// escaped by a backslash (\n, \r, \t, \0, \u{1b}); invalid UTF-8 becomes U+FFFD.
inline std::string debug_quoted(std::string_view text) { return text::quote_config_value(text); }

}  // namespace lorvanta::config

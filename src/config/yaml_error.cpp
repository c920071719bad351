/*
 * Renders a YamlError for debugging, quoting the message and adding the one-based position when
 * known.
 */
#include "config/yaml_error.hpp"

#include <fmt/format.h>

#include "config/text_quote.hpp"

namespace lorvanta::config {

std::string YamlError::debug_string() const {
  std::string out = "Error(" + debug_quoted(message);
  if (position) out += fmt::format(", line: {}, column: {}", position->line, position->column);
  out += ')';
  return out;
}

}  // namespace lorvanta::config

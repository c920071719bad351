/*
 * Formats a JsonError for debugging, with its message quoted by config::debug_quoted.
 */
#include "server/core/json_error.hpp"

#include "config/text_quote.hpp"

namespace lorvanta::core {

std::string JsonError::debug_string() const { return "Error(" + config::debug_quoted(message) + ")"; }

}  // namespace lorvanta::core

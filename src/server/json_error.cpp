/*
 * Gives a JSON error its debug form: Error( around the message as config::debug_quoted renders it.
 */
#include "server/json_error.hpp"

#include "config/text_quote.hpp"

namespace lorvanta::server {

std::string JsonError::debug_string() const { return "Error(" + config::debug_quoted(message) + ")"; }

}  // namespace lorvanta::server

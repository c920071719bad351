/*
 * Builds the single-line cause text of a client error: its message, then each cause after an
 * arrow, such as "m → a → b".
 */
#include "client/client_error.hpp"

namespace lorvanta::client {

std::string error_chain_text(const ClientError& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) {
    text += " \u2192 ";
    text += cause;
  }
  return text;
}

}  // namespace lorvanta::client

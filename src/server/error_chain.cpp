/*
 * Joins an error's message and its causes in stored order, separated by arrows.
 */
#include "server/error_chain.hpp"

namespace lorvanta::server {

std::string error_chain_text(const ClientError& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) {
    text += " \u2192 ";
    text += cause;
  }
  return text;
}

}  // namespace lorvanta::server

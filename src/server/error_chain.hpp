#pragma once
// The cause text of the failure log lines: an error followed by its causes.

#include <string>

#include "client/client_error.hpp"

namespace lorvanta::server {

using client::ClientError;

// The error's own text, then " → " and the text of each cause in turn, nearest
// cause first.
std::string error_chain_text(const ClientError& error);

}  // namespace lorvanta::server

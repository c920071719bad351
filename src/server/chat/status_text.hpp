#pragma once
// A status as log lines write it: its code, a blank and its standard reason
// phrase ("429 Too Many Requests"), or "<unknown status code>" for a code
// without one.

#include <string>
#include <string_view>

namespace lorvanta::server::chat {

// The standard reason phrase of a code; empty when it has none.
std::string_view reason_phrase(unsigned status) noexcept;

std::string status_text(unsigned status);

}  // namespace lorvanta::server::chat

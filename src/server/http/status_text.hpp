#pragma once
// A status as log lines write it: its code, a blank and its standard reason
// phrase ("429 Too Many Requests"), or "<unknown status code>" for a code
// without one. The HTTP/1.1 answer head keeps Beast's phrases, which differ
// from these for a few codes (Beast names 444, 499 and 599 and not 103, 418 or 425).

#include <string>
#include <string_view>

namespace lorvanta::http {

// The standard reason phrase of a code; empty when it has none.
std::string_view reason_phrase(unsigned status) noexcept;

std::string status_text(unsigned status);

}  // namespace lorvanta::http

#pragma once
// What both adapters add to or keep from a handler's response headers.

#include <string_view>

namespace lorvanta::http {

// Framing and connection headers belong to the transport: the adapters drop
// these from a handler's response and write their own.
bool is_transport_header(std::string_view name) noexcept;

// Header text that cannot break the message framing (no CR, LF or NUL).
bool is_safe_header_text(std::string_view text) noexcept;

// Statuses whose answers never carry a body (1xx, 204, 304).
bool status_allows_body(unsigned status) noexcept;

// The current time as an HTTP date, e.g. "Tue, 15 Dec 2026 09:58:21 GMT";
// cached per thread and second. Valid until the next call on this thread.
std::string_view http_date() noexcept;

}  // namespace lorvanta::http

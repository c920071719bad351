#pragma once
// The head of an HTTP/1.1 answer as text: status line, the handler's header
// fields without the transport's own, one date, the framing, and the
// connection's fate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/header_list.hpp"

namespace lorvanta::http {

struct Http1ResponseHead {
  unsigned status = 200;
  const net::HeaderList* headers = nullptr;  // none when null
  // The body's length when it is sent whole (none for a stream, or a status without a body).
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  // false announces the close; true on an HTTP/1.0 request announces keep-alive.
  bool keep_alive = true;
  unsigned request_version = 11;  // 10 for HTTP/1.0
  std::string_view date;          // added unless the handler set one
};

// Replaces `out` with the head, its blank line included.
void write_http1_response_head(const Http1ResponseHead& head, std::string& out);

}  // namespace lorvanta::http

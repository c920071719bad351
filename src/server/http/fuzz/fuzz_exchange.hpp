#pragma once
// One connection served to completion for a fuzz input: the input is what the
// client sends over a connected loopback socket pair, and a handler that
// answers, reads bodies, streams and throws (chosen by the request path)
// serves every request:
//   /echo      pulls the whole body and answers with it
//   /stream    a streamed answer of a few chunks, one per turn of the loop
//   /fail      a streamed answer that fails after its first chunk
//   /throw     the handler throws
//   otherwise  200 "ok", the body left unread
//
// The exchange runs on an io_context of its own, on the calling thread: first
// until the connection has done all it can with the input, then with the
// client's sending side shut (or the client gone, when the server has stopped
// reading) until the connection ends. A connection that still holds work a few
// seconds after its client left is reported and the process aborts, as does
// an exception out of the connection or out of the io_context.

#include <string_view>

namespace lorvanta::http::fuzz {

enum class Protocol { http1, http2 };

// For HTTP/2 the client preface goes ahead of the input.
void run_exchange(Protocol protocol, std::string_view input);

}  // namespace lorvanta::http::fuzz

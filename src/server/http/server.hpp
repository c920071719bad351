#pragma once
// Serving HTTP/1.1 and HTTP/2 without TLS (prior knowledge) on a bound listener.
//
//   auto runtime = lorvanta::http::Runtime::create();   // error -> fatal
//   tcp::acceptor acceptor(runtime->main_context());
//   ... open, bind, listen: the caller's job, one attempt, error reported by the caller ...
//   co_spawn(runtime->main_context(), serve(acceptor, handler, *runtime), on_done);
//   runtime->main_context().run();                        // on the main thread
//   (destroy the acceptor before the runtime)
//
// The accept loop runs on the acceptor's executor (the main thread's context).
// Every accepted connection gets TCP no-delay (a failure is ignored) and is served
// on one worker of the runtime: its first bytes decide between HTTP/2 (the client
// preface) and HTTP/1.1. Each request becomes a call of `handler` on that worker;
// HTTP/2 streams of one connection run as concurrent coroutines. The handler is
// shared by all workers, so calling it must be safe from several threads at once.
//
// Request bodies are read only as the handler pulls them: the first pull answers
// "Expect: 100-continue" (HTTP/1.1 "100 Continue", an interim 100 on HTTP/2), and
// HTTP/2 flow-control credit is returned piece by piece as pulled. A body the
// handler leaves unread is dropped after the answer (HTTP/1.1: read and dropped
// up to 1 MiB, else the connection closes; after an unanswered 100-continue the
// connection closes). Stream answers are pulled one chunk at a time, the next
// only once the previous one is handed to the connection; a BodyError ends the
// HTTP/1.1 connection without the last chunk, or resets the HTTP/2 stream
// (INTERNAL_ERROR). The adapters add only content-length or chunked framing and
// a date header; framing and connection headers a handler sets are dropped.
//
// A failed accept is logged (ERROR, target "lorvanta::server") and accepting goes
// on. Malformed or oversized requests, slow or vanishing clients, and a handler
// that throws end that connection (HTTP/1.1) or that stream (HTTP/2) only.
// HTTP/1.1 frames a request body by Content-Length or by one Transfer-Encoding
// field holding the single coding "chunked" (HTTP/1.1 requests only); any other
// Transfer-Encoding, or one beside a Content-Length, is refused with 400 and the
// connection closed. A header field whose name or value is longer than 65,533
// bytes is refused with 431 (in a chunked trailer: the body fails for the handler
// and the connection closes). An exception that escapes serving a connection is
// logged (ERROR, with the peer address) and closes that connection only; one
// thrown from inside an I/O completion is logged by the worker, which runs on.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "server/http/exchange.hpp"
#include "server/http/runtime.hpp"

namespace lorvanta::http {

struct ServeOptions {
  // The request line (HTTP/1.1) and the header fields of one request, in bytes.
  std::size_t max_header_bytes = 96 * 1024;
  // Header fields of one request (on HTTP/1.1 a chunked trailer's count too).
  // More, or more bytes, is refused with 431.
  std::size_t max_header_count = 128;
  // How long a connection may wait on its client (the next request's header, a
  // body read that the handler asked for, a write) before it is closed. Time the
  // handler spends on its own does not count.
  std::chrono::milliseconds client_timeout{std::chrono::seconds(60)};
  // Concurrent streams of one HTTP/2 connection.
  std::uint32_t max_concurrent_streams = 100;
};

// Accepts connections until the acceptor is closed (operation_aborted or
// bad_descriptor), which is returned; no other accept error ends it.
boost::asio::awaitable<boost::system::error_code> serve(boost::asio::ip::tcp::acceptor& acceptor,
                                                        Handler handler, Runtime& runtime,
                                                        ServeOptions options = {});

}  // namespace lorvanta::http

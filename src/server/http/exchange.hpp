#pragma once
// The transport-neutral request and response that handlers see. The HTTP/1.1 and
// HTTP/2 adapters turn bytes into these types and back; no handler sees a socket.
// Their header lists and bodies are the shared ones of net/.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/body_source.hpp"
#include "net/header_list.hpp"

namespace lorvanta::http {

struct Request {
  std::string method;
  std::string path;   // the target without its query
  std::string query;  // after '?', without it; empty when none
  // HTTP/2's :authority when the client sent one; HTTP/1.1 names the host in
  // its Host header, which is among `headers`.
  std::optional<std::string> authority;
  net::HeaderList headers;
  // The request body as it arrives; never null. Pulling it is what reads it from
  // the connection (and what answers "Expect: 100-continue").
  std::unique_ptr<net::BodySource> body;
};

// A response body is either complete bytes or a stream. A stream that yields a
// BodyError aborts the answer: HTTP/1.1 closes the connection without the final
// chunk, HTTP/2 resets the stream.
using ResponseBody = std::variant<std::string, std::unique_ptr<net::BodySource>>;

struct Response {
  unsigned status = 200;
  net::HeaderList headers;
  ResponseBody body;
};

// The one entry point both adapters call, once per request, on the connection's
// executor; the handler's awaits resume there, and its body sources are pulled there.
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

}  // namespace lorvanta::http

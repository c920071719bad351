#pragma once
// The outgoing HTTP client as the chat roads see it: send a request, get the
// final answer head, then pull the answer body chunk by chunk (open) or read it
// whole (fetch). One client value is shared by every handler; it is safe to use
// from every worker at once.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "server/client/client_error.hpp"
#include "server/http/exchange.hpp"

namespace lorvanta::client {

struct OutgoingRequest {
  std::string method = "POST";
  std::string url;
  // Sent as given, in order. The client adds only what HTTP itself needs
  // (host, content-length, accept); never a user-agent of its own.
  http::HeaderList headers;
  std::string body;
};

// One step of an answer body: a chunk as the upstream sent it, the end, or the
// error that broke the body off (its flags say how).
using BodyStep = std::variant<http::BodyChunk, http::BodyEnd, ClientError>;

// An answer body, pulled one chunk at a time; nothing more is read from the
// upstream than a little ahead of the pulls. Releasing it before its end closes
// the upstream connection.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  virtual boost::asio::awaitable<BodyStep> next() = 0;
};

// The final answer head (interim 1xx heads are skipped) and the body to pull.
struct Answer {
  unsigned status = 0;
  http::HeaderList headers;  // all of them, in order, repeated names kept
  std::unique_ptr<ResponseBody> body;
};

// An answer read whole; `body` holds the error when the body broke off after the head.
struct FetchedAnswer {
  unsigned status = 0;
  http::HeaderList headers;
  std::expected<std::string, ClientError> body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends the request; completes when the final answer head has arrived. The
  // error when no answer arrived (a URL that does not parse included).
  virtual boost::asio::awaitable<std::expected<Answer, ClientError>> open(OutgoingRequest request) = 0;

  // open(), then the whole body.
  boost::asio::awaitable<std::expected<FetchedAnswer, ClientError>> fetch(OutgoingRequest request);
};

// The rest of a body, until its end or its error.
boost::asio::awaitable<std::expected<std::string, ClientError>> read_all(ResponseBody& body);

}  // namespace lorvanta::client

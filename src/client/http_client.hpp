#pragma once
// The outgoing HTTP client as the chat roads see it: send a request, get the
// final answer head, then pull the answer body chunk by chunk (open) or read it
// whole (fetch). One client value is shared by every handler; it is safe to use
// from every worker at once.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/client_error.hpp"
#include "net/body_source.hpp"
#include "net/header_list.hpp"

namespace lorvanta::client {

struct OutgoingRequest {
  std::string method = "POST";
  std::string url;
  // Sent as given, in order. The client adds only what HTTP itself needs
  // (host, content-length, accept); never a user-agent of its own.
  net::HeaderList headers;
  std::string body;
};

// One step of an answer body: a chunk as the upstream sent it, the end, or the
// error that broke the body off (its flags say how).
using BodyStep = std::variant<net::BodyChunk, net::BodyEnd, ClientError>;

// An answer body, pulled one chunk at a time; nothing more is read from the
// upstream than a little ahead of the pulls. Releasing it before its end closes
// the upstream connection.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  virtual boost::asio::awaitable<BodyStep> next() = 0;
  // The next step when it has arrived already, taken as next() would take it;
  // nullopt, without waiting, when it has not (or the body cannot tell).
  virtual std::optional<BodyStep> next_ready() { return std::nullopt; }
};

// The final answer head (interim 1xx heads are skipped) and the body to pull.
struct Answer {
  unsigned status = 0;
  net::HeaderList headers;  // all of them, in order, repeated names kept
  std::unique_ptr<ResponseBody> body;
};

// The most bytes of an answer body read whole (fetch, read_all): far above any
// chat-completions answer, so that a runaway answer cannot take the memory.
inline constexpr std::size_t kAnswerBodyLimit = 64 * 1024 * 1024;

// An answer read whole; `body` holds the error when the body broke off after the
// head or grew beyond kAnswerBodyLimit.
struct FetchedAnswer {
  unsigned status = 0;
  net::HeaderList headers;
  std::expected<std::string, ClientError> body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends the request; completes when the final answer head has arrived. The
  // error when no answer arrived (a URL that does not parse included).
  virtual boost::asio::awaitable<std::expected<Answer, ClientError>> open(OutgoingRequest request) = 0;

  // open(), then the whole body, up to kAnswerBodyLimit; the body is released
  // before this returns.
  boost::asio::awaitable<std::expected<FetchedAnswer, ClientError>> fetch(OutgoingRequest request);
};

// The rest of a body, until its end or its error. A body that grows beyond
// `limit` bytes fails as a body error of `url` naming the limit, and nothing
// more is pulled; what was read is dropped.
boost::asio::awaitable<std::expected<std::string, ClientError>> read_all(
    ResponseBody& body, std::string_view url, std::size_t limit = kAnswerBodyLimit);

}  // namespace lorvanta::client

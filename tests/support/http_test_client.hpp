#pragma once
// A blocking libcurl client for the tests, speaking HTTP/1.1 or HTTP/2 with
// prior knowledge (no upgrade, no TLS) to a loopback port.

#include <curl/curl.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/protocol.hpp"

namespace lorvanta::testing {

struct HttpCall {
  // A constructor rather than an aggregate, so calls may leave out the fields at the end.
  HttpCall(std::string method = "GET", std::string path = "/", std::vector<std::string> headers = {},
           std::optional<std::string> body = std::nullopt, std::optional<std::string> streamed = std::nullopt)
      : method(std::move(method)),
        path(std::move(path)),
        headers(std::move(headers)),
        body(std::move(body)),
        streamed(std::move(streamed)) {}

  std::string method;
  std::string path;
  std::vector<std::string> headers;     // "name: value"
  std::optional<std::string> body;      // sent with its length
  std::optional<std::string> streamed;  // sent in small pieces of unknown total (chunked on HTTP/1.1)
};
void PrintTo(const HttpCall& call, std::ostream* out);

struct HttpAnswer {
  CURLcode code = CURLE_OK;
  std::string error;  // libcurl's text when the exchange failed
  long status = 0;
  long version = 0;                                          // 11 or 20: what was actually spoken
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names in lower case
  std::string body;
  long new_connections = 0;  // connections opened for this call

  // The first value of a header, if present.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // Whether some "name: value" line, in lower case, starts with `line_start`.
  bool has_header(std::string_view line_start) const;
};

// One easy handle: calls made through the same client may reuse its connection.
class HttpTestClient {
 public:
  HttpTestClient();
  ~HttpTestClient();
  HttpTestClient(const HttpTestClient&) = delete;
  HttpTestClient& operator=(const HttpTestClient&) = delete;

  // With `hang_up_after`, the client goes away once that many body bytes have arrived.
  HttpAnswer call(Protocol protocol, unsigned short port, const HttpCall& call,
                  std::optional<std::size_t> hang_up_after = std::nullopt);

 private:
  CURL* easy_;
};

// One call on a connection of its own.
HttpAnswer http_call(Protocol protocol, unsigned short port, const HttpCall& call,
                     std::optional<std::size_t> hang_up_after = std::nullopt);

}  // namespace lorvanta::testing

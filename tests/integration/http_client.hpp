#pragma once
// A blocking libcurl client for the tests, speaking HTTP/1.1 or HTTP/2 with
// prior knowledge (no upgrade, no TLS).

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lorvanta::integration {

enum class Protocol { http1, http2 };

std::string protocol_name(Protocol protocol);
inline void PrintTo(Protocol protocol, std::ostream* out) { *out << protocol_name(protocol); }

struct HttpAnswer {
  long status = 0;
  long version = 0;                                          // 11 or 20: what was actually spoken
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string error;  // libcurl's text when the exchange failed

  // The first value of a header, if present.
  std::optional<std::string> header(const std::string& name) const;
  std::size_t count(const std::string& name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::string> headers;  // "name: value"
  std::optional<std::string> body;
};

// With `hang_up_after`, the client goes away once that many body bytes have arrived.
HttpAnswer http_call(Protocol protocol, unsigned short port, const HttpCall& call,
                     std::optional<std::size_t> hang_up_after = std::nullopt);

}  // namespace lorvanta::integration

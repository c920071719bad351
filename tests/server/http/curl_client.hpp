#pragma once
// A real HTTP client for the transport tests: libcurl over HTTP/1.1, or over
// HTTP/2 with prior knowledge.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanta::http::testing {

enum class Protocol { http1, http2 };

struct Call {
  std::string method = "GET";
  std::string path = "/hello";
  std::vector<std::string> headers;     // "name: value"
  std::optional<std::string> body;      // sent with its length
  std::optional<std::string> streamed;  // sent in small pieces of unknown total (chunked on HTTP/1.1)
};

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> header_lines;
  long new_connections = 0;
  bool has_header(std::string_view line_start) const;
};

// One easy handle: calls made through the same client may reuse its connection.
class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Reply perform(Protocol protocol, unsigned short port, const Call& call);

 private:
  CURL* easy_;
};

// Calls made at once over one multiplexed HTTP/2 connection (curl multi).
std::vector<Reply> perform_together(unsigned short port, const std::vector<Call>& calls);

}  // namespace lorvanta::http::testing

#include "integration/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace lorvanta::integration {
namespace {

struct BodySink {
  std::string* body;
  std::optional<std::size_t> hang_up_after;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  sink->body->append(data, size * count);
  // The whole chunk is appended before the check, so the body can run past the limit, and a limit
  // of 0 ends the transfer after the first chunk. Returning less than was handed in makes curl
  // stop with a write error, which http_call stores in answer.error.
  if (sink->hang_up_after && sink->body->size() >= *sink->hang_up_after) return 0;  // aborts the transfer
  return size * count;
}

// Strips spaces and the CR LF that close each header line from both ends; "  text/plain\r\n"
// becomes "text/plain".
std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

// Called once per header line, status line and blank closing line included; the blank line has no
// colon and adds nothing.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<HttpAnswer*>(user);
  const std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {
    answer->headers.clear();  // a new status line: 100 Continue came first
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Names are lower-cased, so header() and count() only find names given in lower case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    answer->headers.emplace_back(name, trim(line.substr(colon + 1)));
  }
  return size * count;
}

}  // namespace

std::string protocol_name(Protocol protocol) { return protocol == Protocol::http1 ? "Http1" : "Http2"; }

// Returns the first match only; later values of a repeated header are reachable only through
// headers.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Counts exact name matches, so a header sent twice shows as 2.
std::size_t HttpAnswer::count(const std::string& name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

HttpAnswer http_call(Protocol protocol, unsigned short port, const HttpCall& call,
                     std::optional<std::size_t> hang_up_after) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + call.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // No proxy for any host, so proxy variables in the environment cannot reroute loopback calls.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   protocol == Protocol::http1 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // A custom HEAD alone would leave curl waiting for a body; NOBODY makes it stop after the
  // headers.
  if (call.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (call.body) {
    // curl keeps this pointer rather than a copy, so call.body must live until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : call.headers) headers = curl_slist_append(headers, h.c_str());
  // Without a body curl would add none; with one, keep it from adding its own form type.
  if (call.body && std::none_of(call.headers.begin(), call.headers.end(), [](const std::string& h) {
        return h.starts_with("content-type") || h.starts_with("Content-Type");
      })) {
    // A header with nothing after its colon makes curl drop that header instead of sending its
    // default.
    headers = curl_slist_append(headers, "Content-Type:");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{&answer.body, hang_up_after};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  // A service that never answers fails the call after 60 seconds instead of blocking the test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
  // Status stays 0 when no response line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  long version = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  // Any version other than HTTP/2, HTTP/1.0 included, is reported as 11.
  answer.version = version == CURL_HTTP_VERSION_2_0 ? 20 : 11;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace lorvanta::integration

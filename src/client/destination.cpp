/*
 * Parses a URL with libcurl's URL API into a Destination. Anything but http or https with a host
 * is refused, and the proxy is chosen by scheme and host. The origin key is built from the scheme,
 * host, port and proxy, so requests that share it may share connections.
 */
#include "client/destination.hpp"

#include <curl/curl.h>

namespace lorvanta::client {
namespace {

std::string part(CURLU* url, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  // A part libcurl cannot give comes back as "".
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

std::expected<Destination, std::string> destination_of(const std::string& text,
                                                       const ProxySettings& proxies) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  const std::string scheme = part(url.get(), CURLUPART_SCHEME, 0);
  const std::string host = part(url.get(), CURLUPART_HOST, 0);
  const std::string port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme != "http" && scheme != "https")
    return std::unexpected("URL scheme is not http or https: " + scheme);
  if (host.empty()) return std::unexpected(std::string("URL has no host"));
  Destination destination;
  destination.proxy = proxies.proxy_for(scheme, host);
  destination.origin = scheme + "://" + host + ":" + port + " " + destination.proxy;
  destination.tls = scheme == "https";
  return destination;
}

}  // namespace lorvanta::client

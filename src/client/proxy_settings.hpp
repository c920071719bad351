#pragma once
// Proxies taken from the environment once, when a client is built, and the
// choice of proxy for each URL.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_settings.hpp"

namespace lorvanta::client {

class ProxySettings {
 public:
  // http_proxy/HTTP_PROXY for http URLs, https_proxy/HTTPS_PROXY for https URLs,
  // all_proxy/ALL_PROXY for both, no_proxy/NO_PROXY for the exceptions; the lower
  // case name wins. While REQUEST_METHOD is set the upper-case HTTP_PROXY is not
  // read: under CGI a client sets it with its Proxy header. The error names the
  // variable whose value does not parse.
  static std::expected<ProxySettings, std::string> from(const Environment& environment);

  // The proxy URL for this scheme and host ("" for a direct connection).
  const std::string& proxy_for(std::string_view scheme, std::string_view host) const;

 private:
  bool bypassed(std::string_view host) const;

  std::string http_;
  std::string https_;
  std::vector<std::string> no_proxy_;  // lower case, without leading dots or brackets
  bool bypass_all_ = false;
};

// The names read from the environment.
inline constexpr std::string_view kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                       "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                       "no_proxy",    "NO_PROXY",   "REQUEST_METHOD"};

}  // namespace lorvanta::client

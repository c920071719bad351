/*
 * Chooses the access-control-allow-origin value from the request's Origin headers. Loopback
 * origins are echoed, a request with no Origin gets "*", and anything else gets none.
 */
#include "server/origin_rule.hpp"

#include "server/authority.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::server {

bool is_loopback_origin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  const auto authority = parse_authority(rest);
  return authority && is_loopback_host(authority->host);
}

std::optional<std::string> allowed_origin(const net::HeaderList& request_headers) {
  const std::string* origin = nullptr;
  for (const net::Header& header : request_headers) {
    // Header names compare without regard to ASCII case, so "ORIGIN" counts as well.
    if (!text::equals_ignoring_ascii_case(header.name, "origin")) continue;
    // A second Origin header refuses the request, even when both values are identical.
    if (origin != nullptr) return std::nullopt;
    origin = &header.value;
  }
  if (origin == nullptr) return "*";
  // Echoed byte for byte as sent, not normalised.
  if (is_loopback_origin(*origin)) return *origin;
  return std::nullopt;
}

}  // namespace lorvanta::server

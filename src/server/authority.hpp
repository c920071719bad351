#pragma once
// The authority that a Host header, an HTTP/2 :authority and an Origin share: a
// host (a name, an IPv4 address in dotted decimal, or an IPv6 address in square
// brackets) and an optional port. Names are never resolved.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvanta::server {

struct Authority {
  std::string_view host;  // as written, brackets included
  std::optional<std::uint16_t> port;
};

// host [":" port] and nothing else: a port of 1 to 5 digits up to 65535; a host
// that is empty, or has a ':' outside square brackets, is refused.
std::optional<Authority> parse_authority(std::string_view text);

// The address of a host that is an IP literal: four-part dotted decimal without
// leading zeros, or an IPv6 address in square brackets without a zone.
std::optional<boost::asio::ip::address> ip_literal(std::string_view host);

// "localhost" in any ASCII case, an IPv4 literal in 127.0.0.0/8, or the IPv6
// literal of ::1.
bool is_loopback_host(std::string_view host);

}  // namespace lorvanta::server

/*
 * Off loopback every host passes. On loopback, the :authority and each Host header must parse and
 * name a loopback host or the listening address itself.
 */
#include "server/host_rule.hpp"

#include "server/authority.hpp"
#include "text/ascii_case.hpp"

namespace lorvanta::server {

bool listens_on_loopback(const SocketAddress& listening) noexcept {
  const boost::asio::ip::address address = listening.address();
  if (address.is_v4()) return address.to_v4().is_loopback();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  // A ::ffff:127.x.x.x listener counts as loopback through its embedded IPv4 address.
  if (v6.is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

bool host_allowed(std::string_view host, const SocketAddress& listening) {
  if (!listens_on_loopback(listening)) return true;
  const auto authority = parse_authority(host);
  if (!authority) return false;
  if (is_loopback_host(authority->host)) return true;
  // Only an IP literal is compared with the listening address, so a name that merely resolves to
  // it is refused.
  const auto address = ip_literal(authority->host);
  return address && *address == listening.address();
}

bool request_host_allowed(const http::Request& request, const SocketAddress& listening) {
  if (request.authority && !host_allowed(*request.authority, listening)) return false;
  for (const net::Header& header : request.headers) {
    if (text::equals_ignoring_ascii_case(header.name, "host") && !host_allowed(header.value, listening))
      return false;
  }
  return true;
}

}  // namespace lorvanta::server

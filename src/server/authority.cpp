/*
 * Splits Host-style authority text into host and port without resolving names, reads IP literals
 * through Boost.Asio and recognises loopback hosts. The host in an Authority is a view into the
 * caller's text, so that text must outlive the result.
 */
#include "server/authority.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "text/ascii_case.hpp"
#include "text/port_number.hpp"

namespace lorvanta::server {

// A bracketed host ends just after the first ']'; any other host ends at the first ':' or at the
// end of the text. For example "[::1]:8080" gives host "[::1]" and port 8080, while "[::1]x" is
// refused because what follows the host does not start with ':'.
std::optional<Authority> parse_authority(std::string_view text) {
  std::size_t host_end = 0;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_end = close + 1;
  } else {
    host_end = std::min(text.find(':'), text.size());
    // Brackets are allowed only around a whole host that starts with '['.
    if (text.substr(0, host_end).find_first_of("[]") != std::string_view::npos) return std::nullopt;
  }
  Authority authority{text.substr(0, host_end), std::nullopt};
  if (authority.host.empty()) return std::nullopt;
  const std::string_view rest = text.substr(host_end);
  if (rest.empty()) return authority;
  if (!rest.starts_with(':')) return std::nullopt;
  authority.port = text::parse_port_number(rest.substr(1));
  if (!authority.port) return std::nullopt;
  return authority;
}

std::optional<boost::asio::ip::address> ip_literal(std::string_view host) {
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inside(host.substr(1, host.size() - 2));
    // A zone such as "%eth0" is refused before the address is parsed.
    if (inside.find('%') != std::string::npos) return std::nullopt;
    const auto v6 = boost::asio::ip::make_address_v6(inside, ec);
    if (ec) return std::nullopt;
    return boost::asio::ip::address(v6);
  }
  // inet_pton underneath: exactly four decimal parts, no leading zeros.
  const auto v4 = boost::asio::ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return boost::asio::ip::address(v4);
}

bool is_loopback_host(std::string_view host) {
  if (text::equals_ignoring_ascii_case(host, "localhost")) return true;
  const auto address = ip_literal(host);
  if (!address) return false;
  if (address->is_v4()) return address->to_v4().is_loopback();
  return address->to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace lorvanta::server

/*
 * Parses the `server.bind` text into a TCP endpoint and prints an endpoint back as text.
 * parse_socket_address splits the text at its last colon and reads the port from what follows. It
 * hands a host in square brackets to the IPv6 reader and any other host to the IPv4 reader. Both
 * readers convert through inet_pton, so only literal addresses pass, and every failure gives none
 * with no reason. socket_address_text writes the bracketed or dotted form that the parser reads.
 */
#include "server/bind_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "text/port_number.hpp"

namespace lorvanta::server {
namespace {

// Accepts 1 to 10 decimal digits only, so no sign, blank or name such as "eth0" reaches
// from_chars, and 10 digits always fit the 64-bit value.
std::optional<std::uint32_t> parse_scope_id(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // Ten digits can exceed the 32-bit range: "4294967296" passes the length and digit tests but is
  // refused here.
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<SocketAddress> parse_v4(std::string_view host, std::uint16_t port) {
  // inet_pton takes dotted decimal with exactly four parts and no leading zeros.
  const std::string text(host);
  std::array<unsigned char, 4> bytes{};
  // inet_pton fills the four bytes in network order, the order address_v4 takes from a byte array.
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return SocketAddress(boost::asio::ip::address_v4(bytes), port);
}

std::optional<SocketAddress> parse_v6(std::string_view inside, std::uint16_t port) {
  std::uint32_t scope = 0;
  // The zone suffix is cut off before inet_pton and its number becomes the scope id; "fe80::1%"
  // (empty zone) or "fe80::1%eth0" refuses the whole address.
  if (const std::size_t percent = inside.find('%'); percent != std::string_view::npos) {
    auto parsed = parse_scope_id(inside.substr(percent + 1));
    if (!parsed) return std::nullopt;
    scope = *parsed;
    inside = inside.substr(0, percent);
  }
  const std::string text(inside);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return SocketAddress(boost::asio::ip::address_v6(bytes, scope), port);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // The last colon, because an IPv6 host holds colons of its own: "[::1]:8080" splits before
  // "8080". An unbracketed "::1:8080" also splits, but its host then fails the IPv4 reader.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = text::parse_port_number(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  // Brackets count only as the first and last bytes of the host; "[]" leaves an empty address,
  // which inet_pton refuses.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return parse_v6(host.substr(1, host.size() - 2), *port);
  }
  return parse_v4(host, *port);
}

std::string socket_address_text(const SocketAddress& address) {
  if (address.address().is_v6()) {
    const auto v6 = address.address().to_v6();
    std::array<char, INET6_ADDRSTRLEN> text{};
    const auto bytes = v6.to_bytes();
    ::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size());
    // A scope of 0 prints no suffix, matching parse_v6, where no '%' gives scope 0;
    // "[fe80::1%0]:80" prints back as "[fe80::1]:80".
    if (v6.scope_id() != 0) return fmt::format("[{}%{}]:{}", text.data(), v6.scope_id(), address.port());
    return fmt::format("[{}]:{}", text.data(), address.port());
  }
  return fmt::format("{}:{}", address.address().to_v4().to_string(), address.port());
}

}  // namespace lorvanta::server

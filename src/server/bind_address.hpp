#pragma once
// The listening address of `server.bind`: an IPv4 address in dotted decimal and a
// port ("127.0.0.1:8080"), or an IPv6 address in square brackets and a port
// ("[::1]:8080"). Host names are not resolved.

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lorvanta::server {

using SocketAddress = boost::asio::ip::tcp::endpoint;

// The text of every refusal.
inline constexpr std::string_view kSocketAddressSyntaxError = "invalid socket address syntax";

std::optional<SocketAddress> parse_socket_address(std::string_view text);

// "127.0.0.1:8080", "[::1]:8080".
std::string socket_address_text(const SocketAddress& address);

}  // namespace lorvanta::server

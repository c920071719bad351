#pragma once
// A background check of whether a host takes TCP connections, started after a
// remote stream could not be sent: one connection attempt within 5 seconds,
// one log line with the outcome, nothing sent, nothing else changed. The stream
// road starts it on the address that probe_address (probe_address.hpp) takes
// from the upstream's url.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

namespace lorvanta::server::chat {

inline constexpr std::chrono::seconds kProbeLimit{5};

// Starts tcp_probe on the executor as a detached task with its own copy of the
// address and returns at once.
void spawn_tcp_probe(const boost::asio::any_io_executor& executor, std::string address);

// "host:port": an IP address with its port (IPv6 in brackets) is connected to
// directly; otherwise the text is split at its last colon and the host
// resolved, its addresses tried in turn. Logs "TCP probe {} → reachable",
// "... → unreachable: {why}" or "... → timed out (5s)".
boost::asio::awaitable<void> tcp_probe(std::string address);

}  // namespace lorvanta::server::chat

#pragma once
// The two ends of an engine's sockets as libcurl names a connection when it
// hands one to a transfer, so that the engine finds a new connection's socket
// by its ends with no look at the others: the peer is the address libcurl asked
// to connect to, and the local end is asked of each socket once, after its
// connect has begun (the kernel binds the local port as the connect starts).
// Touched by the engine's thread only.

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "client/transfer_host.hpp"

namespace lorvanta::client {

class SocketNames {
 public:
  // The engine's socket `fd`, which libcurl is about to connect to `peer`.
  void opened(int fd, const sockaddr* peer, socklen_t size);
  // The socket on `fd` is closed, or no longer the engine's.
  void forget(int fd) noexcept;
  void clear() noexcept;
  // The socket with these ends, or -1; names the sockets opened since the last look first.
  int find(const ConnectionEnds& ends);
  // The same among the sockets named already.
  int find_named(const ConnectionEnds& ends) const noexcept;

 private:
  struct EndsHash {
    std::size_t operator()(const ConnectionEnds& ends) const noexcept;
  };

  std::unordered_map<int, sockaddr_storage> unnamed_;  // the peers of sockets not named yet
  std::unordered_map<int, ConnectionEnds> names_;
  std::unordered_map<ConnectionEnds, int, EndsHash> by_ends_;
};

}  // namespace lorvanta::client

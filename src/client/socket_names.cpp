/*
 * Tracks an engine's sockets from open to naming. opened() records a socket's peer in unnamed_.
 * find() asks the kernel for the local end of each unnamed socket that has one, moves it into
 * names_ and by_ends_, and then looks the ends up. names_ and by_ends_ are kept as inverses of
 * each other. forget() removes a descriptor from all three maps, so a reused number starts afresh.
 */
#include "client/socket_names.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace lorvanta::client {
namespace {

// The IP (as libcurl writes it) and port of an address; false for another family.
bool split(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr) return false;
    // The port is converted from network order.
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) == nullptr) return false;
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

}  // namespace

// Folds the four fields by multiplying by 31, so ends that differ in one port alone hash apart.
std::size_t SocketNames::EndsHash::operator()(const ConnectionEnds& ends) const noexcept {
  const std::hash<std::string> text;
  std::size_t h = text(ends.local_ip);
  h = h * 31 + static_cast<std::size_t>(ends.local_port);
  h = h * 31 + text(ends.peer_ip);
  return h * 31 + static_cast<std::size_t>(ends.peer_port);
}

void SocketNames::opened(int fd, const sockaddr* peer, socklen_t size) {
  // Drops any earlier entry for the number, which a new socket may reuse after a close.
  forget(fd);
  sockaddr_storage stored{};
  // The copy is bounded by both the given size and the storage; a shorter address leaves the rest
  // zero.
  std::memcpy(&stored, peer, std::min<std::size_t>(size, sizeof stored));
  unnamed_.insert_or_assign(fd, stored);
}

void SocketNames::forget(int fd) noexcept {
  unnamed_.erase(fd);
  auto it = names_.find(fd);
  if (it == names_.end()) return;
  // Removed only while it still points at this descriptor; a later socket with the same ends may
  // have replaced it.
  if (auto named = by_ends_.find(it->second); named != by_ends_.end() && named->second == fd)
    by_ends_.erase(named);
  names_.erase(it);
}

void SocketNames::clear() noexcept {
  unnamed_.clear();
  names_.clear();
  by_ends_.clear();
}

int SocketNames::find(const ConnectionEnds& ends) {
  for (auto it = unnamed_.begin(); it != unnamed_.end();) {
    const int fd = it->first;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ConnectionEnds named;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        !split(local, named.local_ip, named.local_port) ||
        !split(it->second, named.peer_ip, named.peer_port)) {
      // Not a socket of ours any more (libcurl closed it without telling), or not IP.
      it = unnamed_.erase(it);
      continue;
    }
    // Its connect has not begun: looked at again next time.
    if (named.local_port == 0) {
      // A local port of 0 means the kernel has not bound one yet.
      ++it;
      continue;
    }
    // Once named, the socket leaves unnamed_, so getsockname is asked once per socket.
    it = unnamed_.erase(it);
    // Two live sockets never share both ends: one named so before is closed.
    if (auto before = by_ends_.find(named); before != by_ends_.end()) {
      names_.erase(before->second);
      by_ends_.erase(before);
    }
    // On a throw from the second insertion, the first is undone so the two maps stay inverse.
    auto name = names_.insert_or_assign(fd, std::move(named)).first;
    try {
      by_ends_.emplace(name->second, fd);
    } catch (...) {
      names_.erase(name);
      throw;
    }
  }
  // The lookup runs after naming, so a socket whose connect began since the last call can be
  // found.
  return find_named(ends);
}

int SocketNames::find_named(const ConnectionEnds& ends) const noexcept {
  auto it = by_ends_.find(ends);
  return it == by_ends_.end() ? -1 : it->second;
}

}  // namespace lorvanta::client

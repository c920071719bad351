#include "client/idle_descriptor.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lorvanta::client {

IdleLook look_at_idle(int fd) noexcept {
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, 0);
  if (ready <= 0) return IdleLook::quiet;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return IdleLook::bytes;
  if (n == 0) return IdleLook::closed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    return (entry.revents & (POLLERR | POLLHUP)) != 0 ? IdleLook::closed : IdleLook::quiet;
  return IdleLook::closed;
}

void poll_idle(std::vector<pollfd>& entries) noexcept {
  for (pollfd& entry : entries) entry.revents = 0;
  if (!entries.empty()) ::poll(entries.data(), entries.size(), 0);
}

int replace_with_ended_socket(int fd) noexcept {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    // The peer stays open, so what libcurl writes while closing (a TLS alert) goes
    // somewhere; it only stops sending, which reads as the end of the stream.
    ::shutdown(pair[1], SHUT_WR);
    if (::dup3(pair[0], fd, O_CLOEXEC) >= 0) {
      ::close(pair[0]);
      return pair[1];
    }
    ::close(pair[0]);
    ::close(pair[1]);
  }
  // No descriptor to spare: shut the connection and drop what waits in it, so that
  // a look finds its end (unless the upstream goes on sending).
  ::shutdown(fd, SHUT_RDWR);
  char sink[4096];
  for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  return -1;
}

}  // namespace lorvanta::client

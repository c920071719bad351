#pragma once
// Zero-time looks at the descriptor of a pooled connection that no transfer
// uses, and the means to make libcurl drop such a connection: libcurl's check
// before reuse counts a connection with bytes waiting as alive, and only an
// end of stream as dead.

#include <poll.h>

#include <vector>

namespace lorvanta::client {

enum class IdleLook {
  quiet,   // nothing has arrived
  bytes,   // the upstream sent something no request asked for
  closed,  // end of stream or an error
};

IdleLook look_at_idle(int fd) noexcept;

// Which of the descriptors have something to read, in one zero-time poll.
// `entries` is scratch space, kept by the caller to avoid allocating.
void poll_idle(std::vector<pollfd>& entries) noexcept;

// Closes the connection `fd` names by putting in its place a local socket whose
// peer has ended its stream (libcurl's next look sees that end and closes the
// number through its close hook). Returns the peer's descriptor, to be closed
// when `fd` is; -1 when no local socket could be made, in which case the
// connection is shut down and the bytes waiting in it dropped instead.
int replace_with_ended_socket(int fd) noexcept;

}  // namespace lorvanta::client

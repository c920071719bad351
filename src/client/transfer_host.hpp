#pragma once
// What a transfer asks of the engine that runs it, from inside libcurl's
// callbacks on the engine's thread.

#include <cstdint>
#include <string>

namespace lorvanta::client {

// A connection's two ends as libcurl names them when it hands one to a transfer.
struct ConnectionEnds {
  std::string local_ip;
  int local_port = 0;
  std::string peer_ip;
  int peer_port = 0;
  bool operator==(const ConnectionEnds&) const = default;
};

class TransferHost {
 public:
  // The transfer has items for its caller, to post after the current event.
  virtual void to_flush(std::uint64_t id) = 0;
  // Resumes the paused transfer from the event loop.
  virtual void resume_later(std::uint64_t id) = 0;
  // The transfer has been given its connection (new or pooled).
  virtual void connection_found() noexcept = 0;
  // Before the request is sent on it: the connection is no longer idle, and
  // carries transfer `id` (until it ends, or is taken again for a retry).
  virtual void connection_taken(std::uint64_t id, const ConnectionEnds& ends) noexcept = 0;

 protected:
  ~TransferHost() = default;
};

}  // namespace lorvanta::client

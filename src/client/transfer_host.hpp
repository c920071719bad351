#pragma once
// What a transfer asks of the engine that runs it, from inside libcurl's
// callbacks on the engine's thread.

#include <cstdint>

namespace lorvanta::client {

class TransferHost {
 public:
  // The transfer has items for its caller, to post after the current event.
  virtual void to_flush(std::uint64_t id) = 0;
  // Resumes the paused transfer from the event loop.
  virtual void resume_later(std::uint64_t id) = 0;
  // The transfer has been given its connection (new or pooled).
  virtual void connection_found() noexcept = 0;

 protected:
  ~TransferHost() = default;
};

}  // namespace lorvanta::client

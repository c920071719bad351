#pragma once
// Which engine runs a transfer. The client asks its one placement for every call,
// with the caller's own engine (if the caller runs on one of the client's
// workers), the origin's home engine and what each engine holds of connections to
// the call's origin. Tests fix the answer ("always engine i", "the caller's own").

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lorvanta::client {

// One engine's connections to one origin, as another thread last saw them.
struct PoolSeen {
  std::uint32_t established = 0;
  std::uint32_t busy = 0;  // established connections carrying at least one transfer
  std::uint32_t idle() const noexcept { return established > busy ? established - busy : 0; }
};

class TransferPlacement {
 public:
  // On the caller's engine, unless that engine holds no connection to the origin
  // (idle or busy) while another holds idle ones and carries no call: then there.
  // So calls one after another share a warm connection whichever worker makes them,
  // and under load each worker fills a pool of its own. An engine under load is
  // never handed calls: else one engine that holds enough connections for the whole
  // load would keep getting every other worker's calls, and they would never open
  // one of their own. A caller on no engine of the client goes to an engine with an
  // idle connection, else to the home engine.
  static TransferPlacement by_pool() noexcept { return TransferPlacement(Kind::pool, 0); }
  // Always on engine `index` (taken modulo the number of engines).
  static TransferPlacement on_engine(std::size_t index) noexcept {
    return TransferPlacement(Kind::fixed, index);
  }
  // On the caller's own engine; the home engine for a caller on none.
  static TransferPlacement on_callers_engine() noexcept { return TransferPlacement(Kind::own, 0); }

  // The engine to run the call on, below `engines` (at least one). `seen(i)`
  // gives engine i's connections to the call's origin.
  template <typename Seen>
  std::size_t place(std::optional<std::size_t> own, std::size_t home, std::size_t engines,
                    const Seen& seen) const {
    switch (kind_) {
      case Kind::fixed:
        return index_ % engines;
      case Kind::own:
        return own.value_or(home);
      case Kind::pool:
        break;
    }
    if (own && seen(*own).established > 0) return *own;
    // Looked at from the home engine on, so that callers on no engine agree on one.
    for (std::size_t step = 0; step < engines; ++step) {
      const std::size_t candidate = (home + step) % engines;
      if (candidate == own) continue;
      const PoolSeen pool = seen(candidate);
      if (pool.idle() > 0 && (!own || pool.busy == 0)) return candidate;
    }
    return own.value_or(home);
  }

 private:
  enum class Kind : std::uint8_t { pool, fixed, own };
  TransferPlacement(Kind kind, std::size_t index) noexcept : kind_(kind), index_(index) {}

  Kind kind_;
  std::size_t index_;
};

}  // namespace lorvanta::client

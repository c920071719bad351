#pragma once
// One engine's connections per origin (Destination::origin), kept by the
// engine's thread and read by any: how many are established and how many of them
// carry at least one transfer. Readers take the table's lock only to find an
// origin's entry; the counts themselves are one atomic each.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "client/transfer_placement.hpp"

namespace lorvanta::client {

class ConnectionCounts {
 public:
  // The counts of one origin: established connections in the high half, busy ones
  // in the low half, so that a reader sees the two as one.
  class Entry {
   public:
    PoolSeen seen() const noexcept {
      const std::uint64_t packed = packed_.load(std::memory_order_relaxed);
      return PoolSeen{static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
    }
    // The engine's thread; each a change by one.
    void established() noexcept { packed_.fetch_add(kEstablished, std::memory_order_relaxed); }
    void closed() noexcept { packed_.fetch_sub(kEstablished, std::memory_order_relaxed); }
    void busy() noexcept { packed_.fetch_add(1, std::memory_order_relaxed); }
    void idle() noexcept { packed_.fetch_sub(1, std::memory_order_relaxed); }
    bool empty() const noexcept { return packed_.load(std::memory_order_relaxed) == 0; }

   private:
    static constexpr std::uint64_t kEstablished = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> packed_{0};
  };

  // Any thread.
  PoolSeen seen(const std::string& origin) const noexcept;

  // The engine's thread: the origin's entry, made when there is none; null when no
  // memory is left for it. It stays in place while it counts a connection.
  Entry* entry(const std::string& origin) noexcept;
  // The engine's thread, after a connection stopped being counted: past a few
  // origins, the entries that count nothing are let go.
  void prune() noexcept;

 private:
  static constexpr std::size_t kKeptEmpty = 64;

  // Written only by the engine's thread, which reads it without the lock.
  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace lorvanta::client

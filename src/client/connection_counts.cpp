/*
 * Finds, adds and drops per-origin count entries: readers on any thread look entries up under the
 * shared lock, while the engine's thread adds and prunes under the exclusive lock and looks up
 * without it. A failure to lock or allocate yields empty counts or null instead of throwing.
 */
#include "client/connection_counts.hpp"

#include <mutex>

namespace lorvanta::client {

PoolSeen ConnectionCounts::seen(const std::string& origin) const noexcept {
  try {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(origin);
    return it == entries_.end() ? PoolSeen{} : it->second.seen();
  } catch (...) {
    return PoolSeen{};
  }
}

ConnectionCounts::Entry* ConnectionCounts::entry(const std::string& origin) noexcept {
  if (auto it = entries_.find(origin); it != entries_.end()) return &it->second;
  try {
    // Made outside the lock: inserting a made node allocates nothing.
    std::map<std::string, Entry, std::less<>> made;
    made.try_emplace(origin);
    auto node = made.extract(made.begin());
    std::unique_lock lock(mutex_);
    return &entries_.insert(std::move(node)).position->second;
  } catch (...) {
    return nullptr;
  }
}

void ConnectionCounts::prune() noexcept {
  // Empty entries are kept while there are at most 64.
  if (entries_.size() <= kKeptEmpty) return;
  try {
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [](const auto& entry) { return entry.second.empty(); });
  } catch (...) {
  }
}

}  // namespace lorvanta::client

#pragma once
// A value behind its own read-write lock. The callbacks run with the lock held:
// keep them to one read or one update, and let nothing in them throw. Results
// are returned by value, so no reference outlives the lock.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace lorvanta::core {

template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  template <class Fn>
  auto read(Fn&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }

  template <class Fn>
  auto write(Fn&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace lorvanta::core

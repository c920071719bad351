#include "logging/log.hpp"

#include <atomic>

namespace lorvanta::log {
namespace {
// The one piece of global mutable state: set once at start-up, never freed.
std::atomic<Sink*> installed{nullptr};
std::atomic<std::uint64_t> last_thread_number{0};
}  // namespace

bool install(std::unique_ptr<Sink> sink) {
  Sink* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel)) return false;
  sink.release();
  return true;
}

Sink* current() noexcept { return installed.load(std::memory_order_acquire); }

std::uint64_t thread_number() noexcept {
  thread_local const std::uint64_t number = last_thread_number.fetch_add(1, std::memory_order_relaxed) + 1;
  return number;
}

}  // namespace lorvanta::log

#include "logging/log.hpp"

#include <atomic>

namespace lorvanta::log {
namespace {
// The one piece of global mutable state: set once at start-up, never freed.
std::atomic<Sink*> installed{nullptr};
}  // namespace

void install(std::unique_ptr<Sink> sink) { installed.store(sink.release(), std::memory_order_release); }

Sink* current() noexcept { return installed.load(std::memory_order_acquire); }

}  // namespace lorvanta::log

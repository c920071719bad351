#pragma once
// The process-wide logging facility: events with a level, a target and a message.
// Until start-up installs a sink, every event is dropped.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace lorvanta::log {

enum class Level : std::uint8_t { error = 1, warn, info, debug, trace };

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the sink for the rest of the process. Returns false, and keeps the
// sink that is already there, when one was installed before.
bool install(std::unique_ptr<Sink> sink);
Sink* current() noexcept;

// This thread's number in log lines: numbers are handed out on first use, so the
// main thread takes 1 first thing, and every thread the program starts takes its
// number as its first act.
std::uint64_t thread_number() noexcept;

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  Sink* sink = current();
  if (sink == nullptr || !sink->enabled(level, target)) return;
  sink->write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::info, target, format, std::forward<Args>(args)...);
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::error, target, format, std::forward<Args>(args)...);
}

}  // namespace lorvanta::log

#pragma once
// Log lines of the code under test, kept in memory: the test binary's one sink,
// installed by the first test that asks for it.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.hpp"

namespace lorvanta::testing {

class LogCapture final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(level_name(level)) + " " + std::string(target) + ": " +
                     std::string(message));
  }
  // The lines written since the last call, as "LEVEL target: message".
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  static LogCapture& get() {
    static LogCapture* sink = [] {
      auto owned = std::make_unique<LogCapture>();
      LogCapture* raw = owned.get();
      log::install(std::move(owned));
      return raw;
    }();
    return *sink;
  }

 private:
  static std::string_view level_name(log::Level level) {
    switch (level) {
      case log::Level::error:
        return "ERROR";
      case log::Level::warn:
        return "WARN";
      case log::Level::info:
        return "INFO";
      case log::Level::debug:
        return "DEBUG";
      case log::Level::trace:
        return "TRACE";
    }
    return "?";
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace lorvanta::testing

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

struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(LogLine{level, std::string(target), std::string(message)});
  }
  // The lines written since the last take, as "LEVEL target: message".
  std::vector<std::string> take() {
    std::vector<std::string> texts;
    for (const LogLine& line : take_lines())
      texts.push_back(std::string(level_name(line.level)) + " " + line.target + ": " + line.message);
    return texts;
  }
  // The lines written since the last take, as they were written.
  std::vector<LogLine> take_lines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // The messages of one level and target written since the last take.
  std::vector<std::string> take_messages(log::Level level, std::string_view target) {
    std::vector<std::string> messages;
    for (LogLine& line : take_lines())
      if (line.level == level && line.target == target) messages.push_back(std::move(line.message));
    return messages;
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
  std::vector<LogLine> lines_;
};

}  // namespace lorvanta::testing

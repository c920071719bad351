#pragma once
// Installs the process-wide log: the filter, standard output, and the daily file
// when `logging.file` is set. Ends the program (status 101) when it cannot.

#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "logging/daily_file.hpp"

namespace lorvanta::startup {

// Held until the main task ends: on release the file writer writes what is
// still queued, waiting at most one second.
class LoggingGuard {
 public:
  explicit LoggingGuard(std::shared_ptr<log::DailyFileWriter> file) : file_(std::move(file)) {}
  ~LoggingGuard();
  LoggingGuard(LoggingGuard&&) = default;
  LoggingGuard& operator=(LoggingGuard&&) = delete;

 private:
  std::shared_ptr<log::DailyFileWriter> file_;
};

// The filter text: the command-line value when given, else `logging.level`.
std::string filter_text(const std::optional<std::string>& log_level, const config::Config& config);

LoggingGuard init_logging(const std::optional<std::string>& log_level, const config::Config& config);

}  // namespace lorvanta::startup

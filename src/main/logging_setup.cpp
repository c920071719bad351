/*
 * Builds a ServiceSink from the filter text, the colour setting and the optional daily file
 * writer, then installs it as the process log. It returns a LoggingGuard that shares the same file
 * writer, so the writer is finished when the guard is released.
 */
#include "main/logging_setup.hpp"

#include <chrono>

#include "logging/console.hpp"
#include "logging/fatal.hpp"
#include "logging/line_format.hpp"
#include "logging/log.hpp"
#include "main/log_filter.hpp"

namespace lorvanta::startup {
namespace {

class ServiceSink final : public log::Sink {
 public:
  ServiceSink(LogFilter filter, bool colours, std::shared_ptr<log::DailyFileWriter> file)
      : filter_(std::move(filter)), colours_(colours), file_(std::move(file)) {}

  bool enabled(log::Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }

  void write(log::Level level, std::string_view target, std::string_view message) override {
    // One timestamp and one thread number serve both lines, so standard output and the file agree
    // on each event.
    const auto now = std::chrono::system_clock::now();
    const std::uint64_t thread = log::thread_number();
    log::write_to_stdout(log::format_line({colours_, true}, now, level, thread, target, message));
    // The file line differs from the standard-output line only in the second format option.
    if (file_) file_->push(log::format_line({colours_, false}, now, level, thread, target, message));
  }

 private:
  LogFilter filter_;
  bool colours_;
  std::shared_ptr<log::DailyFileWriter> file_;
};

}  // namespace

LoggingGuard::~LoggingGuard() {
  if (file_) file_->finish(std::chrono::seconds(1));
}

std::string filter_text(const std::optional<std::string>& log_level, const config::Config& config) {
  return log_level.value_or(config.logging.level);
}

LoggingGuard init_logging(const std::optional<std::string>& log_level, const config::Config& config) {
  // Unreadable filter text falls back to "info" without any message.
  LogFilter filter = LogFilter::parse_or_info(filter_text(log_level, config));
  // Decided once: the environment is not read again.
  const bool colours = log::colours_from_environment();

  std::shared_ptr<log::DailyFileWriter> file;
  if (config.logging.file) {
    auto opened = log::DailyFileWriter::open(*config.logging.file);
    // A file that cannot be opened ends the process rather than leaving logging on standard output
    // only.
    if (!opened) log::fatal("initializing rolling file appender failed: " + opened.error());
    file = std::move(*opened);
  }

  // The sink and the returned guard hold the same writer.
  if (!log::install(std::make_unique<ServiceSink>(std::move(filter), colours, file))) {
    log::fatal("failed to set global default subscriber");
  }
  return LoggingGuard(std::move(file));
}

}  // namespace lorvanta::startup

#pragma once
// The daily log file: "<base>.<YYYY-MM-DD>" (UTC date), written by a thread of
// its own from a bounded queue. Emitting threads never wait on the disk: a line
// that finds the queue full is dropped.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace lorvanta::log {

inline constexpr std::size_t kFileQueueCapacity = 128'000;

class DailyFileWriter {
 public:
  // Creates the folders that `base` names, opens (or creates) today's file for
  // appending, and starts the writer thread. The error says why it could not.
  static std::expected<std::shared_ptr<DailyFileWriter>, std::string> open(
      const std::filesystem::path& base, std::size_t capacity = kFileQueueCapacity);

  ~DailyFileWriter();
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // Queues one line without waiting. Returns false when it was dropped: the queue
  // is full, or the writer has been told to finish.
  bool push(std::string line);

  // Tells the writer to write what is queued and stop; waits at most `limit`.
  // Returns true when everything queued was written in time.
  bool finish(std::chrono::milliseconds limit);

  // The file name for the day of `time`.
  static std::filesystem::path file_for(const std::filesystem::path& base,
                                        std::chrono::system_clock::time_point time);

  struct State;

 private:
  explicit DailyFileWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace lorvanta::log

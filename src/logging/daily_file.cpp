/*
 * Writes queued log lines to a per-day file from a detached thread. DailyFileWriter and that
 * thread share one State through shared_ptr, so the thread can outlive the writer object.
 * Producers append to a mutex-guarded deque, and the thread swaps the whole deque out and writes
 * it without holding the lock. Finishing is a flag: the thread drains what is queued, then sets
 * done and signals finished, which finish() waits on with a time limit. The day of a line is taken
 * when it is written, and a change of day reopens the file.
 */
#include "logging/daily_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "logging/line_format.hpp"
#include "logging/log.hpp"

namespace lorvanta::log {

using Clock = std::chrono::system_clock;
using Days = std::chrono::days;

struct DailyFileWriter::State {
  std::filesystem::path base;
  std::size_t capacity = kFileQueueCapacity;

  std::mutex mutex;
  std::condition_variable wake;      // lines queued, or finishing asked for
  std::condition_variable finished;  // the writer has stopped
  std::deque<std::string> queue;
  bool finishing = false;
  bool done = false;

  // Touched by the writer thread only (and by open() before it starts).
  int fd = -1;
  Days day{};

  // State lives until both the writer object and the thread let go of it, so whichever of them is
  // last closes the descriptor.
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

int open_append(const std::filesystem::path& file) {
  // O_APPEND puts every write at the current end of the file, and O_CLOEXEC keeps child processes
  // from inheriting the descriptor. The mode 0644 applies only when the file is created.
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Opens the file of `day` in place of the current one; keeps none when it cannot.
void switch_day(DailyFileWriter::State& state, Clock::time_point now, Days day) {
  if (state.fd >= 0) ::close(state.fd);
  state.fd = open_append(DailyFileWriter::file_for(state.base, now));
  state.day = day;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the line is dropped
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_line(DailyFileWriter::State& state, const std::string& line) {
  const Clock::time_point now = Clock::now();
  const Days day = std::chrono::floor<Days>(now).time_since_epoch();
  // The day is that of writing, not of queueing, so a line queued just before midnight UTC can
  // land in the next day's file. A file that failed to open is tried again for each line.
  if (day != state.day || state.fd < 0) switch_day(state, now, day);
  if (state.fd >= 0) write_all(state.fd, line);
}

void run_writer(std::shared_ptr<DailyFileWriter::State> state) {
  thread_number();
  std::deque<std::string> batch;
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return !state->queue.empty() || state->finishing; });
    // The wait returns only when lines are queued or finishing is set, so an empty queue here
    // means finishing, and lines queued before finishing are all written first.
    if (state->queue.empty()) break;  // finishing, and nothing left
    // Swapping hands over the whole queue in one step, so pushers are blocked only for the swap
    // and never for disk writes.
    batch.swap(state->queue);
    lock.unlock();
    for (const std::string& line : batch) write_line(*state, line);
    batch.clear();
    lock.lock();
  }
  state->done = true;
  state->finished.notify_all();
}

}  // namespace

std::filesystem::path DailyFileWriter::file_for(const std::filesystem::path& base, Clock::time_point time) {
  std::filesystem::path name = base;
  name += ".";
  name += utc_date(time);
  // The name is always made relative to ".", so "logs/app" becomes "./logs/app.<date>", and open()
  // always has a parent path to create.
  return std::filesystem::path(".") / name;
}

std::expected<std::shared_ptr<DailyFileWriter>, std::string> DailyFileWriter::open(
    const std::filesystem::path& base, std::size_t capacity) {
  auto state = std::make_shared<State>();
  state->base = base;
  state->capacity = capacity;

  const Clock::time_point now = Clock::now();
  const std::filesystem::path file = file_for(base, now);
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", file.parent_path().string(), ec.message()));
  state->fd = open_append(file);
  if (state->fd < 0) return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(errno)));
  state->day = std::chrono::floor<Days>(now).time_since_epoch();

  try {
    // The thread holds its own copy of the shared_ptr, which keeps State alive after detach. If
    // the thread cannot start, State is released and its descriptor is closed.
    std::thread(run_writer, state).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot start the log writer thread: {}", e.what()));
  }
  return std::shared_ptr<DailyFileWriter>(new DailyFileWriter(std::move(state)));
}

DailyFileWriter::~DailyFileWriter() {
  std::lock_guard lock(state_->mutex);
  // The destructor does not wait: the detached thread still drains the queue and then stops on its
  // own.
  state_->finishing = true;
  state_->wake.notify_one();
}

bool DailyFileWriter::push(std::string line) {
  {
    std::lock_guard lock(state_->mutex);
    // A full queue and a finishing writer both reject the line instead of blocking the caller.
    if (state_->finishing || state_->queue.size() >= state_->capacity) return false;
    state_->queue.push_back(std::move(line));
  }
  state_->wake.notify_one();
  return true;
}

bool DailyFileWriter::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  state_->finishing = true;
  state_->wake.notify_one();
  // Returns false when the limit passes first; the thread goes on writing after that.
  return state_->finished.wait_for(lock, limit, [&] { return state_->done; });
}

}  // namespace lorvanta::log

// The number of worker threads the real binary starts: from the processors it
// may run on, or from LORVANTA_WORKER_THREADS; a malformed value stops it.

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <optional>

#include "integration/http_calls.hpp"
#include "integration/running_service.hpp"
#include "support/row_printer.hpp"

namespace lorvanta::integration {
namespace {

// Threads of the process that bear its own name, besides the main thread; with
// no log file configured these are the workers (an allocator's helper thread
// names itself).
std::size_t worker_threads(int pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::string own_name = read_file(tasks / std::to_string(pid) / "comm");
  std::size_t named = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tasks))
    if (read_file(entry.path() / "comm") == own_name) ++named;
  return named - 1;
}

// Restricts the calling thread (and so the child it forks) to the first `cpus`
// processors it may use; the old mask comes back at the end of the scope.
class AffinityLimit {
 public:
  explicit AffinityLimit(std::size_t cpus) {
    CPU_ZERO(&old_);
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t limited;
    CPU_ZERO(&limited);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
      if (!CPU_ISSET(cpu, &old_)) continue;
      CPU_SET(cpu, &limited);
      ++taken;
    }
    if (taken == cpus && ::sched_setaffinity(0, sizeof limited, &limited) == 0) applied_ = true;
  }
  ~AffinityLimit() {
    if (applied_) ::sched_setaffinity(0, sizeof old_, &old_);
  }
  AffinityLimit(const AffinityLimit&) = delete;
  AffinityLimit& operator=(const AffinityLimit&) = delete;
  bool applied() const noexcept { return applied_; }

 private:
  cpu_set_t old_;
  bool applied_ = false;
};

struct CountCase {
  const char* name;
  std::optional<std::size_t> affinity_cpus;  // nullopt: the test's own mask
  std::optional<std::string> variable;
  std::size_t workers;
};

void PrintTo(const CountCase& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class WorkerThreads : public ::testing::TestWithParam<CountCase> {};

TEST_P(WorkerThreads, FollowTheAffinityMaskOrTheVariable) {
  const CountCase& c = GetParam();
  std::optional<AffinityLimit> limit;
  if (c.affinity_cpus) {
    limit.emplace(*c.affinity_cpus);
    if (!limit->applied()) GTEST_SKIP() << "fewer than " << *c.affinity_cpus << " processors to run on";
  }
  RunningService service("", {{"NO_COLOR", "1"}, {"LORVANTA_WORKER_THREADS", c.variable}});
  limit.reset();
  ASSERT_TRUE(service.ready()) << service.process->err();
  // Once /health is answered every worker has started.
  HttpCall health;
  health.path = "/health";
  EXPECT_EQ(http_call(Protocol::http1, service.port, health).status, 200);
  EXPECT_EQ(worker_threads(service.process->pid()), c.workers);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerThreads,
                         ::testing::Values(CountCase{"OneProcessorAllowed", 1, std::nullopt, 1},
                                           CountCase{"VariableAlone", std::nullopt, "3", 3},
                                           CountCase{"VariableAboveTheMask", 1, "5", 5}),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                           return std::string(info.param.name);
                         });

struct BadValue {
  const char* name;
  std::string value;
  std::string shown;  // as the message quotes it
};

void PrintTo(const BadValue& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class WorkerThreadsRefused : public ::testing::TestWithParam<BadValue> {};

TEST_P(WorkerThreadsRefused, StopsWithStatus101AndNamesTheValue) {
  TempFolder dir;
  ServiceProcess process(dir.path(), {"--version"},
                         {{"NO_COLOR", "1"}, {"LORVANTA_WORKER_THREADS", GetParam().value}});
  const Exit exit = process.wait();
  EXPECT_EQ(exit.status, 101);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(
      exit.err,
      "Failed building the Runtime: LORVANTA_WORKER_THREADS must be a positive integer (at most 1024), not " +
          GetParam().shown + "\n");
}

INSTANTIATE_TEST_SUITE_P(Values, WorkerThreadsRefused,
                         ::testing::Values(BadValue{"Letters", "abc", "\"abc\""},
                                           BadValue{"Zero", "0", "\"0\""}, BadValue{"Empty", "", "\"\""},
                                           BadValue{"Negative", "-4", "\"-4\""},
                                           BadValue{"TooMany", "100000", "\"100000\""}),
                         [](const ::testing::TestParamInfo<BadValue>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lorvanta::integration

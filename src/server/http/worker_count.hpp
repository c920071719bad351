#pragma once
// How many worker threads the runtime starts: the number given by the
// LORVANTA_WORKER_THREADS environment variable when it is set, otherwise the
// processors this process may run on (its affinity mask, lowered to a cgroup CPU
// quota where one is set). The rules are pure functions over texts and counts;
// read_worker_count_inputs() gathers those from the process and the system.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanta::http {

inline constexpr std::string_view kWorkerThreadsVariable = "LORVANTA_WORKER_THREADS";
inline constexpr std::size_t kMaxWorkerThreads = 1024;

// Decimal digits only, from 1 to kMaxWorkerThreads; anything else is an error
// naming the variable and the value.
std::expected<std::size_t, std::string> parse_worker_threads(std::string_view value);

// The processors a cgroup v2 "cpu.max" text ("QUOTA PERIOD", or "max PERIOD"
// for none) grants, rounded up; nullopt when it sets no limit or cannot be read.
std::optional<std::size_t> cpu_max_limit(std::string_view cpu_max);
// The same for cgroup v1's cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
std::optional<std::size_t> cfs_quota_limit(std::string_view quota_us, std::string_view period_us);

// This process's cgroups as /proc/self/cgroup lists them: the unified (v2)
// hierarchy's path and the v1 path of the "cpu" controller.
struct CgroupPaths {
  std::optional<std::string> unified;
  std::optional<std::string> cpu;
};
CgroupPaths parse_proc_cgroup(std::string_view text);

// `path` and each of its parents up to "/", the deepest first. A quota set on
// any of them limits the process.
std::vector<std::string> cgroup_ancestors(std::string_view path);

struct WorkerCountInputs {
  std::optional<std::string> variable;    // LORVANTA_WORKER_THREADS, when set
  std::size_t allowed_cpus = 0;           // of the affinity mask; 0 when unknown
  std::size_t machine_cpus = 0;           // logical processors; 0 when unknown
  std::optional<std::size_t> quota_cpus;  // the smallest cgroup quota found
};

// The variable when set; otherwise the allowed processors (the machine's when
// unknown), no more than the quota, at least one.
std::expected<std::size_t, std::string> worker_count(const WorkerCountInputs& inputs);

WorkerCountInputs read_worker_count_inputs();

}  // namespace lorvanta::http

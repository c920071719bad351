/*
 * Decides how many worker threads to start. The environment variable, when set, wins, and a bad
 * value is reported rather than ignored. Otherwise the count is the affinity mask's processors, or
 * the machine's when that is unknown, capped by the tightest CPU quota found. Quotas are read from
 * /proc/self/cgroup's paths: cgroup v2 cpu.max and cgroup v1 cfs files, checked for each cgroup
 * and every ancestor. read_worker_count_inputs gathers those facts, and worker_count applies the
 * rules to them.
 */
#include "server/http/worker_count.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace lorvanta::http {
namespace {

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";

// The value in double quotes, bytes outside printable ASCII written as \xNN.
std::string quoted(std::string_view value) {
  // Lowercase hex, so byte 0x1B is written as \x1b.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += ch;
    } else if (c < 0x20 || c > 0x7E) {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    } else {
      text += ch;
    }
  }
  text += '"';
  return text;
}

// Only space, tab and newline are stripped; a carriage return stays and makes whole_number fail.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A whole decimal number (an optional '-' allowed), nothing around it.
std::optional<long long> whole_number(std::string_view s) {
  long long value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  // from_chars takes a leading '-' but not '+' or spaces, and ptr != end rejects trailing bytes
  // such as "12a".
  if (ec != std::errc{} || ptr != end || s.empty()) return std::nullopt;
  return value;
}

// Processors granted by `quota` per `period` microseconds, rounded up.
std::optional<std::size_t> quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Ceiling division: quota 150000 with period 100000 gives 1 + 1 = 2, and 50000 per 100000 gives
  // 0 + 1 = 1.
  return static_cast<std::size_t>(quota / period + (quota % period != 0 ? 1 : 0));
}

std::optional<std::string> file_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error gives nullopt; a file that opens but reads empty gives an empty string.
  if (in.bad()) return std::nullopt;
  return text;
}

std::string joined(std::string_view root, std::string_view path) {
  std::string dir(root);
  // "/" is skipped so the root maps to "/sys/fs/cgroup" itself; "/a/b" gives "/sys/fs/cgroup/a/b".
  if (path != "/") dir += path;
  return dir;
}

// nullopt stands for no limit, so it loses to any number.
std::optional<std::size_t> smaller(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::expected<std::size_t, std::string> parse_worker_threads(std::string_view value) {
  std::size_t count = 0;
  bool digits = !value.empty();
  // Only digits pass, so "", "+4", " 4" and "-1" are all refused.
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
    // For example, a 25-digit value overflows std::size_t and ends up here as 0.
    if (ec != std::errc{}) count = 0;  // too large for the type: refused below
  }
  if (!digits || count == 0 || count > kMaxWorkerThreads) {
    return std::unexpected(std::string(kWorkerThreadsVariable) + " must be a positive integer (at most " +
                           std::to_string(kMaxWorkerThreads) + "), not " + quoted(value));
  }
  return count;
}

std::optional<std::size_t> cpu_max_limit(std::string_view cpu_max) {
  cpu_max = trimmed(cpu_max);
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // "200000 100000" gives quota 200000 and period 100000, which is 2 processors; a text without a
  // space gives nullopt.
  const auto quota = whole_number(cpu_max.substr(0, space));  // "max" is no number: no limit
  const auto period = whole_number(trimmed(cpu_max.substr(space + 1)));
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

std::optional<std::size_t> cfs_quota_limit(std::string_view quota_us, std::string_view period_us) {
  const auto quota = whole_number(trimmed(quota_us));
  const auto period = whole_number(trimmed(period_us));
  // A quota of -1, or any value of 0 or less, is turned into nullopt by quota_cpus.
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

CgroupPaths parse_proc_cgroup(std::string_view text) {
  CgroupPaths paths;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // "ID:CONTROLLERS:PATH"; the path may itself hold ':'.
    const std::size_t first = line.find(':');
    // Lines with fewer than two colons are skipped; everything after the second colon is the path.
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') continue;
    // The v2 entry has id 0 and an empty controller list, as in "0::/user.slice".
    if (id == "0" && controllers.empty()) {
      paths.unified = std::string(path);
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      // Exact match per comma-separated item: "cpu,cpuacct" matches, but "cpuacct" or "cpuset"
      // alone does not. A later matching line replaces an earlier one.
      if (rest.substr(0, comma) == "cpu") {
        paths.cpu = std::string(path);
        break;
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return paths;
}

std::vector<std::string> cgroup_ancestors(std::string_view path) {
  std::vector<std::string> dirs;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path.front() != '/') return dirs;
  for (;;) {
    dirs.emplace_back(path);
    if (path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  }
  return dirs;
}

std::expected<std::size_t, std::string> worker_count(const WorkerCountInputs& inputs) {
  // A set variable decides alone: a bad value is returned as the error, with no fallback to the
  // processor count.
  if (inputs.variable) return parse_worker_threads(*inputs.variable);
  std::size_t count = inputs.allowed_cpus != 0 ? inputs.allowed_cpus : inputs.machine_cpus;
  // With allowed 8 and quota 3 the result is 3. With both processor counts unknown (0), the quota
  // alone is used, and without one the max below gives 1.
  if (inputs.quota_cpus) count = count == 0 ? *inputs.quota_cpus : std::min(count, *inputs.quota_cpus);
  return std::max<std::size_t>(count, 1);
}

WorkerCountInputs read_worker_count_inputs() {
  WorkerCountInputs inputs;
  // getenv needs a NUL-terminated name, hence the copy of the string_view.
  if (const char* value = std::getenv(std::string(kWorkerThreadsVariable).c_str())) inputs.variable = value;
  inputs.machine_cpus = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure allowed_cpus stays 0, and worker_count falls back to the machine count.
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    inputs.allowed_cpus = static_cast<std::size_t>(CPU_COUNT(&set));

  // A path that is not there under the mount (a container that sees its own
  // cgroup as the root) simply yields no file; its parents are still read.
  const CgroupPaths paths = parse_proc_cgroup(file_text("/proc/self/cgroup").value_or(""));
  if (paths.unified) {
    for (const std::string& dir : cgroup_ancestors(*paths.unified)) {
      // Every level is read and the smallest limit kept, since a parent's quota caps its children.
      if (auto text = file_text(joined(kCgroupRoot, dir) + "/cpu.max"))
        inputs.quota_cpus = smaller(inputs.quota_cpus, cpu_max_limit(*text));
    }
  }
  if (paths.cpu) {
    for (const std::string& dir : cgroup_ancestors(*paths.cpu)) {
      const std::string base = joined(std::string(kCgroupRoot) + "/cpu", dir);
      auto quota = file_text(base + "/cpu.cfs_quota_us");
      auto period = file_text(base + "/cpu.cfs_period_us");
      // v1 needs both files at the same level; a level with only one of them adds no limit.
      if (quota && period) inputs.quota_cpus = smaller(inputs.quota_cpus, cfs_quota_limit(*quota, *period));
    }
  }
  return inputs;
}

}  // namespace lorvanta::http

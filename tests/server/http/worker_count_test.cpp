/*
 * Table tests for how the server picks its worker count: parsing the thread-count variable,
 * reading CPU quotas from cgroup v2 and v1 CFS texts, finding cgroup paths in /proc cgroup
 * listings, listing a cgroup's ancestors, and combining these inputs. Each row struct has a
 * PrintTo so failures show the row, and each instantiation names its tests after the row's name
 * field.
 */
#include "server/http/worker_count.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/row_printer.hpp"

namespace lorvanta::http {
namespace {

struct ThreadsRow {
  const char* name;
  std::string value;
  std::optional<std::size_t> count;  // nullopt: refused
};

void PrintTo(const ThreadsRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class WorkerThreadsVariable : public ::testing::TestWithParam<ThreadsRow> {};

TEST_P(WorkerThreadsVariable, PositiveIntegersOnly) {
  const ThreadsRow& row = GetParam();
  const auto parsed = parse_worker_threads(row.value);
  if (row.count) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, *row.count);
  } else {
    // The streamed *parsed is evaluated only when the assertion fails, that is, when a value
    // exists.
    ASSERT_FALSE(parsed.has_value()) << *parsed;
  }
}

// Only plain decimal digits from 1 to 1024 pass: a leading zero is fine ("08" gives 8), while a
// sign, whitespace, a trailing newline, a fraction, a suffix, 1025 and a value too large for any
// integer are all refused.
INSTANTIATE_TEST_SUITE_P(
    Values, WorkerThreadsVariable,
    ::testing::Values(ThreadsRow{"One", "1", 1}, ThreadsRow{"Four", "4", 4},
                      ThreadsRow{"LeadingZero", "08", 8}, ThreadsRow{"TheMost", "1024", 1024},
                      ThreadsRow{"Zero", "0", std::nullopt}, ThreadsRow{"Empty", "", std::nullopt},
                      ThreadsRow{"Letters", "abc", std::nullopt}, ThreadsRow{"Negative", "-2", std::nullopt},
                      ThreadsRow{"Plus", "+2", std::nullopt}, ThreadsRow{"Blank", " 2", std::nullopt},
                      ThreadsRow{"TrailingNewline", "2\n", std::nullopt},
                      ThreadsRow{"Fraction", "2.5", std::nullopt}, ThreadsRow{"Suffix", "4k", std::nullopt},
                      ThreadsRow{"AboveTheMost", "1025", std::nullopt},
                      ThreadsRow{"Overflow", "99999999999999999999999", std::nullopt}),
    [](const ::testing::TestParamInfo<ThreadsRow>& info) { return std::string(info.param.name); });

TEST(WorkerThreadsVariable, ErrorNamesTheVariableAndTheValue) {
  EXPECT_EQ(parse_worker_threads("abc").error(),
            "LORVANTA_WORKER_THREADS must be a positive integer (at most 1024), not \"abc\"");
  // Quotes, backslashes and control bytes in the value come out escaped in the message.
  EXPECT_EQ(parse_worker_threads(std::string_view("\"\x01\\", 3)).error(),
            "LORVANTA_WORKER_THREADS must be a positive integer (at most 1024), not \"\\\"\\x01\\\\\"");
}

struct QuotaRow {
  const char* name;
  std::string text;
  std::optional<std::size_t> cpus;
};

void PrintTo(const QuotaRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class CpuMax : public ::testing::TestWithParam<QuotaRow> {};

TEST_P(CpuMax, QuotaOverPeriodRoundedUp) { EXPECT_EQ(cpu_max_limit(GetParam().text), GetParam().cpus); }

// Text is a quota and a period; the result is their quotient rounded up, so 200001/100000 gives 3,
// 30000/10000 exactly 3 and 50000/100000 gives 1. "max" means no limit, and a zero period, one
// field or non-numbers give nullopt; the trailing newline is optional.
INSTANTIATE_TEST_SUITE_P(
    Texts, CpuMax,
    ::testing::Values(QuotaRow{"NoLimit", "max 100000\n", std::nullopt},
                      QuotaRow{"Two", "200000 100000\n", 2},
                      QuotaRow{"HalfRoundsUpToOne", "50000 100000\n", 1},
                      QuotaRow{"OneAndAHalfRoundsUp", "150000 100000", 2},
                      QuotaRow{"JustOverTwo", "200001 100000", 3}, QuotaRow{"OtherPeriod", "30000 10000", 3},
                      QuotaRow{"ZeroPeriod", "100000 0", std::nullopt}, QuotaRow{"Empty", "", std::nullopt},
                      QuotaRow{"OneField", "200000", std::nullopt}, QuotaRow{"Garbage", "a b", std::nullopt}),
    [](const ::testing::TestParamInfo<QuotaRow>& info) { return std::string(info.param.name); });

struct CfsRow {
  const char* name;
  std::string quota;
  std::string period;
  std::optional<std::size_t> cpus;
};

void PrintTo(const CfsRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class CfsQuota : public ::testing::TestWithParam<CfsRow> {};

TEST_P(CfsQuota, QuotaOverPeriodRoundedUp) {
  EXPECT_EQ(cfs_quota_limit(GetParam().quota, GetParam().period), GetParam().cpus);
}

// Quota and period come in separate texts and round up the same way (250000/100000 gives 3,
// 1000/100000 gives 1); a quota of -1 means no limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, CfsQuota,
    ::testing::Values(CfsRow{"NoLimit", "-1\n", "100000\n", std::nullopt},
                      CfsRow{"Two", "200000\n", "100000\n", 2}, CfsRow{"Fraction", "250000", "100000", 3},
                      CfsRow{"Small", "1000", "100000", 1}, CfsRow{"Garbage", "x", "100000", std::nullopt}),
    [](const ::testing::TestParamInfo<CfsRow>& info) { return std::string(info.param.name); });

struct CgroupRow {
  const char* name;
  std::string text;
  std::optional<std::string> unified;
  std::optional<std::string> cpu;
};

void PrintTo(const CgroupRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ProcCgroup : public ::testing::TestWithParam<CgroupRow> {};

TEST_P(ProcCgroup, FindsTheUnifiedAndTheCpuPaths) {
  const CgroupPaths paths = parse_proc_cgroup(GetParam().text);
  EXPECT_EQ(paths.unified, GetParam().unified);
  EXPECT_EQ(paths.cpu, GetParam().cpu);
}

// Lines are id:controllers:path. An empty controller list gives the unified path and a list
// holding cpu gives the cpu path, so cpuset, a lone cpuacct and named hierarchies do not count;
// everything after the second colon is the path, so "/a:b" stays whole, and lines without that
// shape are skipped.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProcCgroup,
    ::testing::Values(CgroupRow{"UnifiedOnly", "0::/user.slice/app.scope\n", "/user.slice/app.scope",
                                std::nullopt},
                      CgroupRow{"Version1Combined", "4:memory:/m\n3:cpu,cpuacct:/docker/abc\n", std::nullopt,
                                "/docker/abc"},
                      CgroupRow{"Hybrid", "2:cpuacct:/\n1:cpu:/a\n0::/b\n", "/b", "/a"},
                      CgroupRow{"CpusetIsNotCpu", "3:cpuset:/x\n", std::nullopt, std::nullopt},
                      CgroupRow{"ColonInPath", "0::/a:b\n", "/a:b", std::nullopt},
                      CgroupRow{"NamedHierarchy", "1:name=systemd:/s\n", std::nullopt, std::nullopt},
                      CgroupRow{"Empty", "", std::nullopt, std::nullopt},
                      CgroupRow{"Malformed", "nonsense\n0:\n", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<CgroupRow>& info) { return std::string(info.param.name); });

// A trailing slash is dropped before listing; empty or relative paths have no ancestors.
TEST(CgroupAncestors, DeepestFirstUpToTheRoot) {
  using Dirs = std::vector<std::string>;
  EXPECT_EQ(cgroup_ancestors("/a/b/c"), (Dirs{"/a/b/c", "/a/b", "/a", "/"}));
  EXPECT_EQ(cgroup_ancestors("/a/"), (Dirs{"/a", "/"}));
  EXPECT_EQ(cgroup_ancestors("/"), (Dirs{"/"}));
  EXPECT_EQ(cgroup_ancestors(""), Dirs{});
  EXPECT_EQ(cgroup_ancestors("relative"), Dirs{});
}

struct CountRow {
  const char* name;
  WorkerCountInputs inputs;
  std::optional<std::size_t> count;
};

void PrintTo(const CountRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class WorkerCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(WorkerCount, VariableElseAllowedProcessorsUnderTheQuota) {
  const auto count = worker_count(GetParam().inputs);
  if (GetParam().count) {
    ASSERT_TRUE(count.has_value()) << count.error();
    EXPECT_EQ(*count, *GetParam().count);
  } else {
    EXPECT_FALSE(count.has_value());
  }
}

// A set variable wins outright, even over a quota ("12" beside a quota of 1 gives 12), and a
// malformed one is an error with no fallback. Otherwise the second value is used when nonzero,
// else the third, and a quota caps it: 8 under 3 gives 3, 2 under 4 stays 2. With both zero the
// quota alone decides, or 1 when there is none.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WorkerCount,
    ::testing::Values(CountRow{"WholeMachine", {std::nullopt, 8, 8, std::nullopt}, 8},
                      CountRow{"AffinityMask", {std::nullopt, 2, 8, std::nullopt}, 2},
                      CountRow{"QuotaBelowMask", {std::nullopt, 8, 8, 3}, 3},
                      CountRow{"QuotaAboveMask", {std::nullopt, 2, 8, 4}, 2},
                      CountRow{"MaskUnknown", {std::nullopt, 0, 6, std::nullopt}, 6},
                      CountRow{"NothingKnown", {std::nullopt, 0, 0, std::nullopt}, 1},
                      CountRow{"OnlyQuotaKnown", {std::nullopt, 0, 0, 2}, 2},
                      CountRow{"VariableWins", {"12", 2, 8, 1}, 12},
                      CountRow{"VariableMalformed", {"many", 2, 8, std::nullopt}, std::nullopt}),
    [](const ::testing::TestParamInfo<CountRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvanta::http

// Checks that liballoc_count.so counts right: makes a known set of allocations
// and frees through every entry point and compares the counters before and
// after. Run it with the library preloaded and LORVANTA_ALLOC_COUNTS set:
//   LORVANTA_ALLOC_COUNTS=/tmp/counts LD_PRELOAD=build/bench/liballoc_count.so build/bench/alloc_count_check
// It is built twice: with the C library's allocator, and linked with jemalloc
// (which brings an operator new of its own), as the service is.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

struct Snapshot {
  std::uint64_t allocations, reallocations, frees, bytes;
};

const volatile std::uint64_t* counters = nullptr;

Snapshot snapshot() { return {counters[0], counters[1], counters[2], counters[3]}; }

// Keeps the compiler from eliding an allocation whose result is not used.
void keep(void* pointer) { asm volatile("" : : "r"(pointer) : "memory"); }

}  // namespace

int main() {
  const char* path = std::getenv("LORVANTA_ALLOC_COUNTS");
  const int fd = path == nullptr ? -1 : ::open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "set LORVANTA_ALLOC_COUNTS to the counts file and preload liballoc_count.so\n");
    return 2;
  }
  void* mapped = ::mmap(nullptr, 4 * sizeof(std::uint64_t), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return 2;
  counters = static_cast<const volatile std::uint64_t*>(mapped);

  const Snapshot before = snapshot();
  void* a = std::malloc(100);
  keep(a);
  void* b = std::calloc(10, 20);
  keep(b);
  a = std::realloc(a, 5000);
  keep(a);
  void* c = std::aligned_alloc(64, 128);
  keep(c);
  void* d = nullptr;
  if (posix_memalign(&d, 64, 256) != 0) return 1;
  keep(d);
  void* e = memalign(64, 32);
  keep(e);
  std::free(a);
  std::free(b);
  std::free(c);
  std::free(d);
  std::free(e);
  std::free(nullptr);  // not a free
  void* f = ::operator new(40);
  keep(f);
  ::operator delete(f, 40);
  void* g = ::operator new[](24);
  keep(g);
  ::operator delete[](g);
  void* h = ::operator new(48, std::nothrow);
  keep(h);
  ::operator delete(h);
  void* i = ::operator new (64, std::align_val_t{128});
  keep(i);
  ::operator delete (i, std::align_val_t{128});
  const Snapshot after = snapshot();

  // malloc, calloc, aligned_alloc, posix_memalign, memalign and four operator news.
  const Snapshot expected{9, 1, 9, 100 + 200 + 5000 + 128 + 256 + 32 + 40 + 24 + 48 + 64};
  const Snapshot got{after.allocations - before.allocations, after.reallocations - before.reallocations,
                     after.frees - before.frees, after.bytes - before.bytes};
  const bool right = got.allocations == expected.allocations && got.reallocations == expected.reallocations &&
                     got.frees == expected.frees && got.bytes == expected.bytes;
  std::printf(
      "%s: allocations %llu (expected %llu), reallocations %llu (%llu), frees %llu (%llu), bytes %llu "
      "(%llu)\n",
      right ? "ok" : "WRONG", static_cast<unsigned long long>(got.allocations),
      static_cast<unsigned long long>(expected.allocations),
      static_cast<unsigned long long>(got.reallocations),
      static_cast<unsigned long long>(expected.reallocations), static_cast<unsigned long long>(got.frees),
      static_cast<unsigned long long>(expected.frees), static_cast<unsigned long long>(got.bytes),
      static_cast<unsigned long long>(expected.bytes));

  // From several threads at once none is lost; starting and joining the threads
  // may allocate a few more.
  constexpr int kThreads = 4, kEach = 10000;
  const Snapshot start = snapshot();
  {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int n = 0; n < kEach; ++n) {
          void* p = std::malloc(16);
          keep(p);
          std::free(p);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const Snapshot end = snapshot();
  const std::uint64_t threaded = end.allocations - start.allocations;
  const std::uint64_t threaded_frees = end.frees - start.frees;
  const bool all = threaded >= kThreads * kEach && threaded <= kThreads * kEach + 64 &&
                   threaded_frees >= kThreads * kEach && threaded_frees <= kThreads * kEach + 64;
  std::printf("%s: %d threads: allocations %llu, frees %llu (expected %d and a few)\n", all ? "ok" : "WRONG",
              kThreads, static_cast<unsigned long long>(threaded),
              static_cast<unsigned long long>(threaded_frees), kThreads * kEach);
  return right && all ? 0 : 1;
}

// Counts a process's heap allocations, for the proxy benchmark: loaded with
// LD_PRELOAD=liballoc_count.so, it stands in front of the allocator the process
// would otherwise call (glibc's, or jemalloc's with its own operator new) and
// forwards every call to it. The counts go to a file-backed shared mapping
// named by LORVANTA_ALLOC_COUNTS, so another process reads them while this one
// runs (bench/proxy_bench.sh reads them before and after a run); children
// forked after start-up add to the same counts. Without the variable nothing is
// counted. bench/alloc_count_check tests the counts.
//
// The file holds four little-endian 64-bit counters: allocations (malloc,
// calloc, aligned_alloc, posix_memalign, memalign, valloc, operator new in all
// its forms), reallocations (realloc), frees (free and operator delete of a
// non-null pointer) and bytes asked for by allocations and reallocations.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct Counts {
  std::atomic<std::uint64_t> allocations;
  std::atomic<std::uint64_t> reallocations;
  std::atomic<std::uint64_t> frees;
  std::atomic<std::uint64_t> bytes;
};

Counts* counts = nullptr;

// Above zero while an operator new or delete of the shim runs on this thread:
// a libstdc++ operator new calls malloc, which must not count a second time.
// Initial-exec, so reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local int nested = 0;

void count_allocation(std::size_t size) {
  if (counts == nullptr || nested > 0) return;
  counts->allocations.fetch_add(1, std::memory_order_relaxed);
  counts->bytes.fetch_add(size, std::memory_order_relaxed);
}

void count_reallocation(std::size_t size) {
  if (counts == nullptr || nested > 0) return;
  counts->reallocations.fetch_add(1, std::memory_order_relaxed);
  counts->bytes.fetch_add(size, std::memory_order_relaxed);
}

void count_free(const void* pointer) {
  if (counts == nullptr || nested > 0 || pointer == nullptr) return;
  counts->frees.fetch_add(1, std::memory_order_relaxed);
}

// What dlsym allocates while the real functions are being looked up comes from
// here; it is never handed back.
alignas(std::max_align_t) char bootstrap[16384];
std::size_t bootstrap_used = 0;
bool resolving = false;

bool from_bootstrap(const void* pointer) {
  return pointer >= static_cast<const void*>(bootstrap) &&
         pointer < static_cast<const void*>(bootstrap + sizeof bootstrap);
}

void* bootstrap_allocate(std::size_t size) {
  const std::size_t step = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (bootstrap_used + step > sizeof bootstrap) return nullptr;
  void* pointer = bootstrap + bootstrap_used;
  bootstrap_used += step;
  return pointer;  // zeroed: static storage, never reused
}

struct Real {
  void* (*malloc)(std::size_t);
  void* (*calloc)(std::size_t, std::size_t);
  void* (*realloc)(void*, std::size_t);
  void (*free)(void*);
  void* (*aligned_alloc)(std::size_t, std::size_t);
  int (*posix_memalign)(void**, std::size_t, std::size_t);
  void* (*memalign)(std::size_t, std::size_t);
  void* (*valloc)(std::size_t);
  void* (*new_)(std::size_t);
  void* (*new_array)(std::size_t);
  void* (*new_nothrow)(std::size_t, const std::nothrow_t&);
  void* (*new_array_nothrow)(std::size_t, const std::nothrow_t&);
  void* (*new_aligned)(std::size_t, std::align_val_t);
  void* (*new_array_aligned)(std::size_t, std::align_val_t);
  void* (*new_aligned_nothrow)(std::size_t, std::align_val_t, const std::nothrow_t&);
  void* (*new_array_aligned_nothrow)(std::size_t, std::align_val_t, const std::nothrow_t&);
  void (*delete_)(void*);
  void (*delete_array)(void*);
  void (*delete_sized)(void*, std::size_t);
  void (*delete_array_sized)(void*, std::size_t);
  void (*delete_aligned)(void*, std::align_val_t);
  void (*delete_array_aligned)(void*, std::align_val_t);
  void (*delete_sized_aligned)(void*, std::size_t, std::align_val_t);
  void (*delete_array_sized_aligned)(void*, std::size_t, std::align_val_t);
};

Real real{};

template <class F>
void look_up(F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void resolve() {
  if (real.free != nullptr || resolving) return;
  resolving = true;
  look_up(real.malloc, "malloc");
  look_up(real.calloc, "calloc");
  look_up(real.realloc, "realloc");
  look_up(real.aligned_alloc, "aligned_alloc");
  look_up(real.posix_memalign, "posix_memalign");
  look_up(real.memalign, "memalign");
  look_up(real.valloc, "valloc");
  look_up(real.new_, "_Znwm");
  look_up(real.new_array, "_Znam");
  look_up(real.new_nothrow, "_ZnwmRKSt9nothrow_t");
  look_up(real.new_array_nothrow, "_ZnamRKSt9nothrow_t");
  look_up(real.new_aligned, "_ZnwmSt11align_val_t");
  look_up(real.new_array_aligned, "_ZnamSt11align_val_t");
  look_up(real.new_aligned_nothrow, "_ZnwmSt11align_val_tRKSt9nothrow_t");
  look_up(real.new_array_aligned_nothrow, "_ZnamSt11align_val_tRKSt9nothrow_t");
  look_up(real.delete_, "_ZdlPv");
  look_up(real.delete_array, "_ZdaPv");
  look_up(real.delete_sized, "_ZdlPvm");
  look_up(real.delete_array_sized, "_ZdaPvm");
  look_up(real.delete_aligned, "_ZdlPvSt11align_val_t");
  look_up(real.delete_array_aligned, "_ZdaPvSt11align_val_t");
  look_up(real.delete_sized_aligned, "_ZdlPvmSt11align_val_t");
  look_up(real.delete_array_sized_aligned, "_ZdaPvmSt11align_val_t");
  look_up(real.free, "free");  // last: its being set says the others are
  resolving = false;
}

// The real function, looked up on first use; aborts when there is none, since
// nothing could be forwarded.
template <class F>
F need(F Real::*slot) {
  resolve();
  F f = real.*slot;
  if (f == nullptr) std::abort();
  return f;
}

struct Nested {
  Nested() { ++nested; }
  ~Nested() { --nested; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
};

__attribute__((constructor(101))) void open_counts() {
  resolve();
  const char* path = std::getenv("LORVANTA_ALLOC_COUNTS");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) return;
  if (::ftruncate(fd, sizeof(Counts)) == 0) {
    void* mapped = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) counts = static_cast<Counts*>(mapped);
  }
  ::close(fd);
}

// An operator new: counted once, whatever the real one calls underneath.
template <class F, class... A>
void* counted_new(F Real::*slot, std::size_t size, A... rest) {
  F f = need(slot);
  count_allocation(size);
  Nested guard;
  return f(size, rest...);
}

template <class F, class... A>
void counted_delete(F Real::*slot, void* pointer, A... rest) {
  F f = need(slot);
  count_free(pointer);
  Nested guard;
  f(pointer, rest...);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  if (resolving) return bootstrap_allocate(size);
  auto f = need(&Real::malloc);
  count_allocation(size);
  return f(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  if (resolving) return bootstrap_allocate(count * size);
  auto f = need(&Real::calloc);
  count_allocation(count * size);
  return f(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept {
  if (resolving) return bootstrap_allocate(size);  // only ever new blocks while looking up
  auto f = need(&Real::realloc);
  if (from_bootstrap(pointer)) {
    // Never seen in practice (dlsym does not grow what it allocates); copies what may be read.
    const auto left = static_cast<std::size_t>(bootstrap + sizeof bootstrap - static_cast<char*>(pointer));
    void* moved = malloc(size);
    if (moved != nullptr) __builtin_memcpy(moved, pointer, size < left ? size : left);
    return moved;
  }
  count_reallocation(size);
  return f(pointer, size);
}

void free(void* pointer) noexcept {
  if (pointer == nullptr || from_bootstrap(pointer) || resolving) return;
  auto f = need(&Real::free);
  count_free(pointer);
  f(pointer);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  auto f = need(&Real::aligned_alloc);
  count_allocation(size);
  return f(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  auto f = need(&Real::posix_memalign);
  count_allocation(size);
  return f(out, alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  auto f = need(&Real::memalign);
  count_allocation(size);
  return f(alignment, size);
}

void* valloc(std::size_t size) noexcept {
  auto f = need(&Real::valloc);
  count_allocation(size);
  return f(size);
}

}  // extern "C"

void* operator new(std::size_t size) { return counted_new(&Real::new_, size); }
void* operator new[](std::size_t size) { return counted_new(&Real::new_array, size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  return counted_new(&Real::new_nothrow, size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return counted_new(&Real::new_array_nothrow, size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_new(&Real::new_aligned, size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_new(&Real::new_array_aligned, size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return counted_new(&Real::new_aligned_nothrow, size, alignment, tag);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return counted_new(&Real::new_array_aligned_nothrow, size, alignment, tag);
}

void operator delete(void* pointer) noexcept { counted_delete(&Real::delete_, pointer); }
void operator delete[](void* pointer) noexcept { counted_delete(&Real::delete_array, pointer); }
void operator delete(void* pointer, std::size_t size) noexcept {
  counted_delete(&Real::delete_sized, pointer, size);
}
void operator delete[](void* pointer, std::size_t size) noexcept {
  counted_delete(&Real::delete_array_sized, pointer, size);
}
void operator delete(void* pointer, std::align_val_t alignment) noexcept {
  counted_delete(&Real::delete_aligned, pointer, alignment);
}
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
  counted_delete(&Real::delete_array_aligned, pointer, alignment);
}
void operator delete(void* pointer, std::size_t size, std::align_val_t alignment) noexcept {
  counted_delete(&Real::delete_sized_aligned, pointer, size, alignment);
}
void operator delete[](void* pointer, std::size_t size, std::align_val_t alignment) noexcept {
  counted_delete(&Real::delete_array_sized_aligned, pointer, size, alignment);
}

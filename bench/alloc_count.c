// Counts heap allocations per thread, for the benchmarks: load it with LD_PRELOAD and read the counts
// through kavro_alloc_report() (bench/order_bench.py does both by itself).
//
// Every malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc, valloc and pvalloc call
// counts as one allocation of the calling thread (C++'s operator new, OpenSSL's and Python's raw
// allocations all end in one of them; Python's small-object allocator takes its arenas from mmap
// and is not seen). The allocator itself stays glibc's.
//
// Each thread counts into a slot of its own, taken on its first allocation from a fixed table (no
// allocation, no lock); the count is written with relaxed atomics, so counting costs no shared
// cache line and a reader on another thread sees whole values.
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* ptr, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

#define KAVRO_EXPORT __attribute__((visibility("default")))

enum { kSlots = 4096 };

struct slot {
  int32_t tid;
  uint64_t count;
  uint64_t bytes;  // asked for
};

static struct slot g_slots[kSlots];
static uint32_t g_used;  // slots handed out; the last one is shared once the table is full
static __thread struct slot* t_slot __attribute__((tls_model("initial-exec")));
static __thread int t_reporting __attribute__((tls_model("initial-exec")));  // the report's own are not counted

static struct slot* own_slot(void) {
  struct slot* s = t_slot;
  if (__builtin_expect(s != NULL, 1)) return s;
  uint32_t index = __atomic_fetch_add(&g_used, 1, __ATOMIC_RELAXED);
  if (index >= kSlots) index = kSlots - 1;
  s = &g_slots[index];
  __atomic_store_n(&s->tid, (int32_t)syscall(SYS_gettid), __ATOMIC_RELAXED);
  t_slot = s;
  return s;
}

static inline void count_one(size_t size) {
  if (t_reporting) return;
  struct slot* s = own_slot();
  // Only the shared last slot of a full table has several writers; exact figures there do not
  // matter.
  __atomic_store_n(&s->count, __atomic_load_n(&s->count, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  __atomic_store_n(&s->bytes, __atomic_load_n(&s->bytes, __ATOMIC_RELAXED) + size, __ATOMIC_RELAXED);
}

KAVRO_EXPORT void* malloc(size_t size) {
  count_one(size);
  return __libc_malloc(size);
}

KAVRO_EXPORT void* calloc(size_t count, size_t size) {
  count_one(count * size);
  return __libc_calloc(count, size);
}

KAVRO_EXPORT void* realloc(void* ptr, size_t size) {
  count_one(size);
  return __libc_realloc(ptr, size);
}

KAVRO_EXPORT void* memalign(size_t alignment, size_t size) {
  count_one(size);
  return __libc_memalign(alignment, size);
}

KAVRO_EXPORT void* aligned_alloc(size_t alignment, size_t size) {
  count_one(size);
  return __libc_memalign(alignment, size);
}

KAVRO_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count_one(size);
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

KAVRO_EXPORT void* valloc(size_t size) {
  count_one(size);
  return __libc_valloc(size);
}

KAVRO_EXPORT void* pvalloc(size_t size) {
  count_one(size);
  return __libc_pvalloc(size);
}

// Writes one line "<tid> <count> <bytes> <name>" per thread that has allocated (name from
// /proc/self/task/<tid>/comm; "-" once the thread has ended) into `out` and returns the length the
// whole report needs (as snprintf does: a report longer than `size` is cut).
KAVRO_EXPORT size_t kavro_alloc_report(char* out, size_t size) {
  t_reporting = 1;
  size_t length = 0;
  uint32_t used = __atomic_load_n(&g_used, __ATOMIC_RELAXED);
  if (used > kSlots) used = kSlots;
  for (uint32_t i = 0; i < used; ++i) {
    const int32_t tid = __atomic_load_n(&g_slots[i].tid, __ATOMIC_RELAXED);
    const uint64_t count = __atomic_load_n(&g_slots[i].count, __ATOMIC_RELAXED);
    const uint64_t bytes = __atomic_load_n(&g_slots[i].bytes, __ATOMIC_RELAXED);
    if (tid == 0) continue;
    char name[64] = "-";
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/comm", (int)tid);
    FILE* comm = fopen(path, "re");
    if (comm != NULL) {
      if (fgets(name, sizeof name, comm) != NULL) name[strcspn(name, "\n")] = '\0';
      fclose(comm);
    }
    char line[128];
    const int n = snprintf(line, sizeof line, "%d %llu %llu %s\n", (int)tid, (unsigned long long)count,
                         (unsigned long long)bytes, name);
    if (n > 0 && length + (size_t)n < size) memcpy(out + length, line, (size_t)n + 1);
    length += (size_t)n > 0 ? (size_t)n : 0;
  }
  if (size > 0 && length >= size) out[size - 1] = '\0';
  t_reporting = 0;
  return length;
}

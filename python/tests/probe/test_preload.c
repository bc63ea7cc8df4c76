// Preloaded (LD_PRELOAD) by the tests' child processes, as the environment asks.
//
// A name server in place of the system's lookup for the names given; every other name goes to the
// system's getaddrinfo.
//  - KAVRO_STALLED_NAMES (comma-separated names): a lookup is kept waiting for a minute, longer than
//    any test waits, and then fails as a lookup that found no server (EAI_AGAIN): a name server that
//    does not answer.
//  - KAVRO_LOCAL_NAMES (comma-separated name=port): the name is this machine (127.0.0.1) and every
//    port asked for is the one given, so that a host built into the library reaches a test server.
//
// A disk that stalls: a read of a file named in KAVRO_STALLED_FILES (comma-separated paths) waits
// KAVRO_STALL_MS milliseconds before it reads.
//
// A slow decoder: with KAVRO_DECODE_STALL_MS set, each certificate that libcrypto's d2i_X509 decodes
// waits that many milliseconds first, so that a read of many certificates lasts seconds.
//
// An exit that takes its time: with KAVRO_EXIT_LINGER_MS set, the process's last exit handler waits
// that many milliseconds, as a slow exit handler of another library would. It is registered before
// the program starts, so it runs after every other one (OpenSSL's clean-up included).
//
// A system short of memory or of threads, once, at a point the test chooses: the functions
// kavro_fail_allocation and kavro_fail_thread_start (called through ctypes) arm a failure of the
// N-th allocation (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign: NULL, ENOMEM)
// or thread start (pthread_create: EAGAIN) from then on. Only the calls that the extension module,
// the C++ runtime, OpenSSL, the C library and the interpreter's shared library make count, as armed,
// by source (their return address lies in one of those objects' code, as dl_iterate_phdr finds it when
// armed): the interpreter's only when asked for, the dynamic linker's never (a thread's lazily made block of thread-locals, which
// no library can refuse), so a walk over N fails each allocation of one library call in turn. With KAVRO_FAILURE_TRACE set, the stack of
// each failure goes to stderr, to find the code that a walk's failing step ran into.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <netdb.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>
#include <unistd.h>

#define KAVRO_EXPORT __attribute__((visibility("default")))

typedef int (*Getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// The entry of `node` in the comma-separated list in the variable `list`: what follows "name" in it
// ("" or "=value"), with its length; NULL when the name is not listed.
static const char* listed(const char* list, const char* node, size_t* rest_size) {
  const char* names = getenv(list);
  if (node == NULL || names == NULL) return NULL;
  const size_t length = strlen(node);
  for (const char* name = names; *name != '\0';) {
    const char* end = strchr(name, ',');
    const size_t size = end != NULL ? (size_t)(end - name) : strlen(name);
    if (size >= length && strncmp(name, node, length) == 0 && (size == length || name[length] == '=')) {
      *rest_size = size - length;
      return name + length;
    }
    if (end == NULL) break;
    name = end + 1;
  }
  return NULL;
}

KAVRO_EXPORT int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                             struct addrinfo** result) {
  static Getaddrinfo system_getaddrinfo = NULL;
  if (system_getaddrinfo == NULL) system_getaddrinfo = (Getaddrinfo)dlsym(RTLD_NEXT, "getaddrinfo");
  size_t size = 0;
  if (listed("KAVRO_STALLED_NAMES", node, &size) != NULL && size == 0) {
    sleep(60);
    return EAI_AGAIN;
  }
  const char* local = listed("KAVRO_LOCAL_NAMES", node, &size);
  if (local != NULL && size > 1 && size < 16) {
    char port[16];
    memcpy(port, local + 1, size - 1);
    port[size - 1] = '\0';
    return system_getaddrinfo("127.0.0.1", port, hints, result);
  }
  return system_getaddrinfo(node, service, hints, result);
}

static void sleep_ms(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

typedef ssize_t (*Read)(int, void*, size_t);

KAVRO_EXPORT ssize_t read(int fd, void* buffer, size_t size) {
  static Read system_read = NULL;
  if (system_read == NULL) system_read = (Read)dlsym(RTLD_NEXT, "read");
  const char* files = getenv("KAVRO_STALLED_FILES");
  if (files != NULL && *files != '\0') {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    size_t rest = 0;
    if (length > 0) {
      path[length] = '\0';
      const char* stall = getenv("KAVRO_STALL_MS");
      if (listed("KAVRO_STALLED_FILES", path, &rest) != NULL && rest == 0 && stall != NULL) sleep_ms(atol(stall));
    }
  }
  return system_read(fd, buffer, size);
}

typedef void* (*DecodeX509)(void**, const unsigned char**, long);

KAVRO_EXPORT void* d2i_X509(void** into, const unsigned char** in, long length) {
  static DecodeX509 libcrypto_d2i_x509 = NULL;
  if (libcrypto_d2i_x509 == NULL) {
    // libcrypto came in with a module that the interpreter loaded on its own (outside the global
    // scope that RTLD_NEXT searches): it is already loaded, whoever calls this.
    void* libcrypto = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
    libcrypto_d2i_x509 = (DecodeX509)dlsym(libcrypto != NULL ? libcrypto : RTLD_NEXT, "d2i_X509");
  }
  const char* stall = getenv("KAVRO_DECODE_STALL_MS");
  if (stall != NULL && *stall != '\0') sleep_ms(atol(stall));
  return libcrypto_d2i_x509(into, in, length);
}

static long linger_ms = 0;

static void linger(void) {
  sleep_ms(linger_ms);
}

__attribute__((constructor)) static void linger_at_exit(void) {
  const char* ms = getenv("KAVRO_EXIT_LINGER_MS");
  linger_ms = ms != NULL ? atol(ms) : 0;
  if (linger_ms > 0) atexit(linger);
}

// ---- failures of memory and threads

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

// Whose calls count, as a mask of the armed failure's `sources`: the module and the C++ runtime;
// OpenSSL; the C library; the interpreter (its shared library: with PYTHONMALLOC=malloc each of its
// allocations, otherwise only those that its object allocator's arenas do not hold).
enum { kLibrary = 1, kOpenssl = 2, kCLibrary = 4, kInterpreter = 8 };

// The code of the objects whose calls count: [start, end) of each executable segment, and its source.
#define MAX_RANGES 32
static uintptr_t range_start[MAX_RANGES];
static uintptr_t range_end[MAX_RANGES];
static int range_source[MAX_RANGES];
static int range_count = 0;

static const struct {
  const char* name;
  int source;
} kCounted[] = {{"_kavro_oqa", kLibrary}, {"libstdc++", kLibrary}, {"libssl", kOpenssl}, {"libcrypto", kOpenssl},
                {"libc.so", kCLibrary}, {"libpython", kInterpreter}};

static int note_ranges(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  const char* name = info->dlpi_name != NULL ? info->dlpi_name : "";
  int source = 0;
  for (size_t i = 0; i < sizeof kCounted / sizeof kCounted[0]; ++i) {
    if (strstr(name, kCounted[i].name) != NULL) source = kCounted[i].source;
  }
  if (source == 0) return 0;
  for (int i = 0; i < info->dlpi_phnum && range_count < MAX_RANGES; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0) continue;
    range_start[range_count] = info->dlpi_addr + segment->p_vaddr;
    range_end[range_count] = range_start[range_count] + segment->p_memsz;
    range_source[range_count] = source;
    ++range_count;
  }
  return 0;
}

// The source of the code at `caller` (0: none that counts).
static int source_of(const void* caller) {
  const uintptr_t at = (uintptr_t)caller;
  for (int i = 0; i < range_count; ++i) {
    if (at >= range_start[i] && at < range_end[i]) return range_source[i];
  }
  return 0;
}

// Which threads' calls count (kNamedThread: those whose name is the armed one).
enum { kAnyThread = 0, kArmingThread = 1, kOtherThreads = 2, kNamedThread = 3 };

// One armed failure: of allocations, or of thread starts.
struct Armed {
  atomic_int on;
  atomic_long nth;
  int threads;
  int sources;
  pthread_t arming;
  char name[16];
  long run;  // how many calls fail from the nth on, one after the other
  atomic_long counted;
  atomic_int failed;
};
static struct Armed allocations;
static struct Armed thread_starts;

static int trace = 0;

static void arm(struct Armed* armed, long nth, long run, int threads, int sources) {
  atomic_store(&armed->on, 0);
  armed->run = run;
  trace = getenv("KAVRO_FAILURE_TRACE") != NULL;
  void* frames[1];
  backtrace(frames, 1);  // loads what backtrace needs now, not in an allocation
  range_count = 0;
  dl_iterate_phdr(note_ranges, NULL);
  atomic_store(&armed->nth, nth);
  armed->threads = threads;
  armed->sources = sources;
  armed->arming = pthread_self();
  atomic_store(&armed->counted, 0);
  atomic_store(&armed->failed, 0);
  atomic_store(&armed->on, nth > 0);
}

// OpenSSL's own functions whose allocations are never failed: OpenSSL 3.0's OSSL_STORE_open_ex frees
// the store loader it fetched twice when its context's allocation fails, which leaves a freed loader
// in OpenSSL's cache (a fault of OpenSSL's that corrupts the process: its TLS goes wrong later, its
// clean-up at the exit frees the loader again). The walk moves on to the next allocation.
static const char* const kSpared[] = {"OSSL_STORE_open_ex"};

static int spared(void) {
  void* frames[8];
  const int count = backtrace(frames, 8);
  for (int i = 0; i < count; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) == 0 || info.dli_sname == NULL) continue;
    for (size_t k = 0; k < sizeof kSpared / sizeof kSpared[0]; ++k) {
      if (strcmp(info.dli_sname, kSpared[k]) == 0) return 1;
    }
  }
  return 0;
}

// True when this call is the one to fail.
static int fails(struct Armed* armed, const void* caller) {
  if (!atomic_load_explicit(&armed->on, memory_order_acquire)) return 0;
  if (armed->threads == kNamedThread) {
    char name[16] = {0};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || strcmp(name, armed->name) != 0) return 0;
  } else if (armed->threads != kAnyThread &&
             (pthread_equal(pthread_self(), armed->arming) != 0) != (armed->threads == kArmingThread)) {
    return 0;
  }
  if ((source_of(caller) & armed->sources) == 0) return 0;
  const long at = atomic_fetch_add(&armed->counted, 1) + 1;
  const long nth = atomic_load(&armed->nth);
  if (at < nth || at >= nth + armed->run) return 0;
  if (spared()) {
    atomic_fetch_add(&armed->nth, 1);  // the next one fails instead
    return 0;
  }
  atomic_store(&armed->failed, 1);
  if (trace) {
    void* frames[48];
    static const char kHeader[] = "-- failed here:\n";
    write(2, kHeader, sizeof kHeader - 1);
    backtrace_symbols_fd(frames, backtrace(frames, 48), 2);
  }
  return 1;
}

// Arms the failure of the `nth` allocation from now on (0: none) that `sources` make (a mask of 1: the
// module and the C++ runtime, 2: OpenSSL, 4: the C library, 8: the interpreter) on `threads` (0: any thread, 1: the calling
// thread, 2: any other thread).
KAVRO_EXPORT void kavro_fail_allocation(long nth, int threads, int sources) {
  arm(&allocations, nth, 1, threads, sources);
}
// The same on the threads named `name` (as pthread_setname_np names them) alone.
// The same for `run` allocations in a row from the `nth` on, on the threads named `name` (as
// pthread_setname_np names them) alone.
KAVRO_EXPORT void kavro_fail_allocations_on(const char* name, long nth, long run, int sources) {
  atomic_store(&allocations.on, 0);
  snprintf(allocations.name, sizeof allocations.name, "%s", name);
  arm(&allocations, nth, run, kNamedThread, sources);
}
// The same for the nth alone.
KAVRO_EXPORT void kavro_fail_allocation_on(const char* name, long nth, int sources) {
  kavro_fail_allocations_on(name, nth, 1, sources);
}
// Disarms it; the allocations counted since it was armed.
KAVRO_EXPORT long kavro_allocations_disarm(void) {
  atomic_store(&allocations.on, 0);
  return atomic_load(&allocations.counted);
}
// Whether the armed allocation failed.
KAVRO_EXPORT int kavro_allocation_failed(void) {
  return atomic_load(&allocations.failed);
}

// The same for thread starts.
KAVRO_EXPORT void kavro_fail_thread_start(long nth, int threads) {
  arm(&thread_starts, nth, 1, threads, kLibrary | kOpenssl);
}
KAVRO_EXPORT long kavro_thread_starts_disarm(void) {
  atomic_store(&thread_starts.on, 0);
  return atomic_load(&thread_starts.counted);
}

#define CALLER __builtin_return_address(0)

KAVRO_EXPORT void* malloc(size_t size) {
  if (fails(&allocations, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

KAVRO_EXPORT void* calloc(size_t count, size_t size) {
  if (fails(&allocations, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

KAVRO_EXPORT void* realloc(void* block, size_t size) {
  // A realloc to 0 bytes frees.
  if ((block == NULL || size > 0) && fails(&allocations, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(block, size);
}

KAVRO_EXPORT void* memalign(size_t alignment, size_t size) {
  if (fails(&allocations, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

KAVRO_EXPORT void* aligned_alloc(size_t alignment, size_t size) {
  if (fails(&allocations, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

KAVRO_EXPORT int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (fails(&allocations, CALLER)) return ENOMEM;
  void* made = __libc_memalign(alignment, size);
  if (made == NULL) return ENOMEM;
  *block = made;
  return 0;
}

typedef int (*PthreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

KAVRO_EXPORT int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                                void* argument) {
  static PthreadCreate system_pthread_create = NULL;
  if (system_pthread_create == NULL) system_pthread_create = (PthreadCreate)dlsym(RTLD_NEXT, "pthread_create");
  if (fails(&thread_starts, CALLER)) return EAGAIN;
  return system_pthread_create(thread, attributes, start, argument);
}

// An interpreter whose type creation finds no memory: CPython's PyType_FromSpec may then return NULL
// without setting an exception. kavro_fail_type_creation arms that failure of the N-th call that the
// extension module makes from then on; kavro_type_creations_disarm disarms it.
static struct Armed type_creations;

KAVRO_EXPORT void kavro_fail_type_creation(long nth) {
  arm(&type_creations, nth, 1, kAnyThread, kLibrary);
}
KAVRO_EXPORT long kavro_type_creations_disarm(void) {
  atomic_store(&type_creations.on, 0);
  return atomic_load(&type_creations.counted);
}

typedef void* (*TypeFromSpec)(void*);

KAVRO_EXPORT void* PyType_FromSpec(void* spec) {
  static TypeFromSpec interpreter_type_from_spec = NULL;
  if (interpreter_type_from_spec == NULL)
    interpreter_type_from_spec = (TypeFromSpec)dlsym(RTLD_NEXT, "PyType_FromSpec");
  if (fails(&type_creations, CALLER)) return NULL;
  return interpreter_type_from_spec(spec);
}

// The counting operator new of the test programs that use allocation_count.h (linked in with it).
#include "allocation_count.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace {
thread_local bool g_counting = false;
thread_local int g_allocations = 0;
// Counts down to the failing call: set to 3, two calls bring it to 2 and 1 and succeed, and the
// third brings it to 0 and throws.
thread_local int g_fail_countdown = 0;  // 0: none fails
thread_local bool g_no_memory = false;  // every allocation fails

static_assert(std::is_same_v<std::size_t, unsigned long>,
              "the mangled names below take size_t as unsigned long");

// RTLD_NEXT starts the search after the object that holds this code, so a replacement finds the
// definition it hides and not itself. dlsym knows symbols only by their linker names, hence the
// mangled text.
template <typename Function>
Function next_definition(const char* mangled) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, mangled));
}
}  // namespace

void* operator new(std::size_t size) {
  static auto* const next = next_definition<void* (*)(std::size_t)>("_Znwm");
  // Counted before the failure check, so a call that throws is counted too.
  if (g_counting) ++g_allocations;
  if (g_no_memory || (g_fail_countdown > 0 && --g_fail_countdown == 0)) throw std::bad_alloc();
  return next(size);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  static auto* const next = next_definition<void* (*)(std::size_t, std::size_t)>("aligned_alloc");
  // A C function reports failure by null and errno, not by an exception. These calls neither add
  // to g_allocations nor move the countdown.
  if (g_no_memory) {
    errno = ENOMEM;
    return nullptr;
  }
  return next(alignment, size);
}
void operator delete(void* p) noexcept {
  static auto* const next = next_definition<void (*)(void*)>("_ZdlPv");
  next(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  static auto* const next = next_definition<void (*)(void*, std::size_t)>("_ZdlPvm");
  next(p, size);
}

namespace kavro::testing {

int allocations_during(const std::function<void()>& run) {
  g_allocations = 0;
  g_counting = true;
  run();
  g_counting = false;
  return g_allocations;
}

bool fail_allocation_during(int nth, const std::function<void()>& run) {
  g_fail_countdown = nth;
  run();
  // A value still above 0 means that `run` made fewer than `nth` calls; it is cleared so that no
  // later allocation fails.
  const bool failed = g_fail_countdown == 0;
  g_fail_countdown = 0;
  return failed;
}

NoMemory::NoMemory() {
  g_no_memory = true;
}
NoMemory::~NoMemory() {
  g_no_memory = false;
}

}  // namespace kavro::testing

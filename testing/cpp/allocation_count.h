#pragma once
// Heap allocations of the calling thread, for the tests that pin a path that must allocate
// nothing, and failing ones for the tests of what survives running out of memory. The counting
// operator new (and aligned_alloc) is the whole test program's (allocation_count.cpp, linked into the
// programs that call it): it only counts and hands every call on to the operator new it replaces (the
// sanitizer runtime's or the standard library's), so every other suite keeps their checks.

#include <functional>

namespace kavro::testing {

// The operator new calls that the calling thread makes while `run` runs (other threads' calls are
// not counted).
int allocations_during(const std::function<void()>& run);

// Runs `run` with the calling thread's `nth` operator new call from now on (1: the next one)
// throwing std::bad_alloc; true when `run` made that call.
bool fail_allocation_during(int nth, const std::function<void()>& run);

// While it lives, every operator new and aligned_alloc call of the calling thread fails (aligned_alloc
// is where Asio takes the memory of its handlers and coroutine frames), as on a system that has no
// memory left. The C library's malloc still serves, so exceptions can be thrown.
class NoMemory {
 public:
  NoMemory();
  ~NoMemory();
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

}  // namespace kavro::testing

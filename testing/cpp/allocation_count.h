#pragma once
// Heap allocations of the calling thread, for the tests that pin a path that must allocate
// nothing, and a failing one for the tests of what survives running out of memory. The counting
// operator new is the whole test program's (allocation_count.cpp, linked into the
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

}  // namespace kavro::testing

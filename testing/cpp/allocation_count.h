#pragma once
// Heap allocations of the calling thread, for the tests that pin a path that must allocate
// nothing. The counting operator new is the whole test program's (allocation_count.cpp, linked into the
// programs that call it): it only counts and hands every call on to the operator new it replaces (the
// sanitizer runtime's or the standard library's), so every other suite keeps their checks.

#include <functional>

namespace kavro::testing {

// The operator new calls that the calling thread makes while `run` runs (other threads' calls are
// not counted).
int allocations_during(const std::function<void()>& run);

}  // namespace kavro::testing

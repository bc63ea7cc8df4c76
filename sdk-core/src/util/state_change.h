#pragma once
// A count of the changes that the calling thread has begun to state that a lock guards, for the
// lock's holder to tell a section that an exception ended before it changed anything from one that
// it may have stopped half way.
//
// The SDK object (kavro/kavro_sdk/kavro_sdk.h) notes a change at every member through which its
// state changes in steps that a failure could cut short (its setters), before the change; a read is
// no change. The Python layer's SDK lock reads the count around each of its sections
// (python/src/glue/poisoning_mutex.h). A section runs on one thread, its caller's: the
// count is that thread's own, so another thread's changes meanwhile (an order's send) never count.
//
// Threads: any; lock-free.

#include <cstdint>

namespace kavro::util {

namespace detail {
inline thread_local std::uint64_t t_changes_begun = 0;
}  // namespace detail

// Marks a change about to begin. Call it before the first step of the change.
inline void note_change_begun() noexcept {
  ++detail::t_changes_begun;
}

// How many changes the calling thread has begun so far; only differences between two reads mean
// anything.
inline std::uint64_t changes_begun() noexcept {
  return detail::t_changes_begun;
}

}  // namespace kavro::util

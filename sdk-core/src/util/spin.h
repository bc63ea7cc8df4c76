#pragma once
// Bounded busy waits for the hand-offs between threads on an order's path.
//
// A thread that sleeps and is woken from another CPU that idles pays tens of microseconds before it
// runs again (the CPU leaves its idle state; in a virtual machine the signal between CPUs costs
// more still): on loopback that is as much as the whole round trip to the gateway. So where a
// thread expects the next step within about a round trip (the connection's I/O thread after it has
// handled something, a caller waiting for its reply) it first watches for it for a short, fixed
// time, and only then sleeps.
//
// Watching pays only while wake-ups are dear, and only when the watching thread does not keep the
// thread it waits for off the CPU. On a busy machine CPUs do not idle and a woken thread runs within
// a few microseconds, while a thread that spins uses up its share of the CPU and then waits behind
// the others: so the I/O thread measures what waking it costs (record_wake) and spin_allowed() is
// true only while that has lately been high, and never when the calling thread may run on one CPU
// only (its affinity mask, or a cgroup CPU limit below two CPUs). Safe from any thread.

#include <chrono>
#include <cstdint>

namespace kavro::util {

// Whether the calling thread may busy-wait: wake-ups have lately been slow, and the thread may run
// on two CPUs or more (looked up again at most once a second per thread).
bool spin_allowed();

// Notes how long a sleeping thread took to run after it was handed work (from the hand-over to the
// first instruction of the work). A running average of these decides spin_allowed().
void record_wake(std::chrono::nanoseconds latency);

// One pause of a busy wait (the processor's spin-loop hint).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Calls `ready` until it returns true (then true) or `limit` has passed (then false).
template <typename Ready>
bool spin_until(std::chrono::nanoseconds limit, Ready&& ready) {
  using Clock = std::chrono::steady_clock;
  if (ready()) return true;
  const auto end = Clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      cpu_relax();
      if (ready()) return true;
    }
    if (Clock::now() >= end) return false;
  }
}

// For tests: the CPUs the calling thread may use as spin_allowed() counts them (its affinity
// mask and the cgroup's limit), without the cache.
unsigned usable_cpus();

}  // namespace kavro::util

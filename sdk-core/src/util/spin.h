#pragma once
// Bounded busy waits ("watches") for the hand-overs between threads on an order's path.
//
// A thread that sleeps and is woken from another CPU that idles pays tens of microseconds before it
// runs again (the CPU leaves its idle state; in a virtual machine the signal between CPUs costs
// more still): on loopback that is as much as the whole round trip to the gateway. So where a
// thread expects the next step within about a round trip (the connection's I/O thread after it has
// handled something, a caller waiting for its reply) it may first watch for it for one window
// (kWatchWindow), and only then sleep.
//
// A watch is a bet, and it is paid for in CPU whether it wins or not. Two things decide it:
// - the gate (spin_allowed): watching is not switched off (KAVRO_BUSY_WAIT=off), wake-ups have
//   lately been slow (record_wake: on a busy machine CPUs do not idle and a woken thread runs within
//   a few microseconds), and the calling thread may run on two CPUs or more (its affinity and its
//   cgroup's CPU limit: a watcher must not keep the thread it waits for off the only CPU);
// - the watcher's own record (WatchBet): each watch knows whether what it waited for came inside
//   its window, and a kind of watch stays on only while most of its recent watches were hits. A
//   gateway on another machine, or a stream of pushes slower than a window, turns it off; it is
//   retried one time in WatchBet::kRetryEvery, so that a change back is seen.
//
// Threads: everything here is safe from any thread; the process-wide state lives in atomics. After
// fork() the child's gate starts clean: no wake-ups measured, no watch turn taken, limits read anew.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro::util {

// How long one watch lasts at most: a loopback round trip and the handling of its reply, with room to
// spare.
inline constexpr std::chrono::nanoseconds kWatchWindow = std::chrono::microseconds(150);

// A running average of samples: each sample moves it by 1/2^weight_shift of its distance from the
// sample; the first sample sets it; 0 before the first. Samples recorded at once from several
// threads may be lost: an average does not need them all.
class RunningAverage {
 public:
  explicit constexpr RunningAverage(unsigned weight_shift) : weight_shift_(weight_shift) {}

  void add(std::int64_t sample) {
    const std::int64_t average = value_.load(std::memory_order_relaxed);
    value_.store(average == 0 ? sample : average + (sample - average) / (std::int64_t{1} << weight_shift_),
                 std::memory_order_relaxed);
  }
  std::int64_t value() const { return value_.load(std::memory_order_relaxed); }
  void reset() { value_.store(0, std::memory_order_relaxed); }

 private:
  const unsigned weight_shift_;
  std::atomic<std::int64_t> value_{0};
};

// The record of one kind of watch (a connection's I/O thread after a write, a connection's callers
// waiting for replies). Safe from any thread: outcomes recorded at once may be lost.
class WatchBet {
 public:
  // A kind that has lost is watched again once in this many waits.
  static constexpr std::uint32_t kRetryEvery = 64;

  // Whether the next wait watches first: while the recent record is winning, else once in
  // kRetryEvery calls.
  bool should_watch();
  // The outcome of a watch that should_watch() allowed: whether what it waited for came inside its
  // window.
  void record(bool hit);
  // What a wait that did not watch shows for free: whether what it waited for came inside a
  // window's time. It moves the record as a watch would, but is no watch (not counted as one).
  void record_unwatched(bool would_have_hit) { move_score(would_have_hit); }

  bool winning() const { return score_.load(std::memory_order_relaxed) > 0; }
  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  // Hits minus misses of the recent watches, held within [0, kBestScore]: a new kind starts on,
  // with two misses in a row to spare; a long run of hits leaves kBestScore misses to spare.
  static constexpr int kStartScore = 2;
  static constexpr int kBestScore = 4;

  void move_score(bool hit);

  std::atomic<int> score_{kStartScore};
  std::atomic<std::uint32_t> skipped_{0};  // waits not watched since the record was last losing
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
};

// The gate: whether the calling thread may watch at all (see above). The CPUs are looked up again
// at most once a second.
bool spin_allowed();

// Notes how long a thread that really slept took to run after it was handed work (from the
// hand-over to the first instruction of the work). A running average of these decides
// spin_allowed().
void record_wake(std::chrono::nanoseconds latency);

// The running average of wake-ups (0 before the first sample).
std::chrono::nanoseconds wake_average();

// True when no wake-up has been measured for a while: a thread that watches and wins should then
// sleep at once once in a while, so that what waking it costs keeps being known.
bool wake_sample_due();

// The process's turn to watch for a reply: one caller at a time watches, the others sleep at once
// (callers on many threads would otherwise take the CPUs their replies need). Held for the watch only.
class WatchTurn {
 public:
  WatchTurn();
  ~WatchTurn();
  WatchTurn(const WatchTurn&) = delete;
  WatchTurn& operator=(const WatchTurn&) = delete;

  // Whether this caller has the turn.
  explicit operator bool() const { return taken_; }

 private:
  bool taken_ = false;
};

// One pause of a busy wait (the processor's spin-loop hint).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

inline std::chrono::steady_clock::time_point steady_now() {
  return std::chrono::steady_clock::now();
}

// The clock that times a watch: steady_now, or in the tests one that moves only as the test moves
// it, so that what a watch catches does not hang on the CPU time the machine gives its thread.
using WatchClock = std::chrono::steady_clock::time_point (*)();

// Calls `ready` until it returns true (then true) or `limit` has passed on the clock `now` (then
// false).
template <typename Ready>
bool spin_until(std::chrono::nanoseconds limit, Ready&& ready, WatchClock now = &steady_now) {
  if (ready()) return true;
  const auto end = now() + limit;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      cpu_relax();
      if (ready()) return true;
    }
    if (now() >= end) return false;
  }
}

// The CPUs the calling thread may use as spin_allowed() counts them: its affinity mask and the
// cgroup limit (the limit looked up again at most once a second).
unsigned usable_cpus();

// The whole CPUs that the cgroup CPU limits of a process grant (quota over period, rounded down, at
// least 1), or 0 when nothing limits it. `self_cgroup` is the text of the process's
// /proc/self/cgroup, `mount` the directory where the cgroup file systems are mounted
// (/sys/fs/cgroup). cgroup v2:
// cpu.max of the process's cgroup and of each parent up to the root, the tightest; v1: the same
// with cpu.cfs_quota_us over cpu.cfs_period_us in the cpu controller's hierarchy. Missing or
// unreadable files limit nothing.
unsigned cgroup_cpu_limit(std::string_view self_cgroup, std::string_view mount);

// For tests: forces the gate open (true) or shut (false) whatever the machine, and no wake-up
// sample is due meanwhile; nullopt: the machine's own.
void set_spin_allowed_for_testing(std::optional<bool> allowed);

}  // namespace kavro::util

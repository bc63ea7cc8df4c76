#pragma once
// Blocking waits that the person running the program can end.
//
// A wait with a long limit (a reply the gateway may withhold, a connect, the end of a connection)
// runs on a thread whose caller may want it cut short: a Python program's main thread, where Ctrl-C
// must end any call. Such a caller installs an InterruptCheck for its thread (InterruptScope) around
// the call; every interruptible wait of the core then waits in slices of at most kInterruptSlice
// and runs the check between them. Once the check has said stop it stays stopped: every later
// interruptible wait of that thread ends at once, so the call unwinds without waiting again, and
// the code on its way out may take the short path (a connection aborted rather than closed).
//
// Without a check installed a wait is one plain wait for its whole limit: nothing is sliced, and
// no thread but the caller's pays for the feature.
//
// The check runs with no core mutex held (util/core_lock.h): a wait on a condition variable
// releases its mutex for the check (the form of wait_interruptibly that takes the condition). In
// the builds with assertions on, the check asserts the rule, and so does every interruptible wait
// as it starts on a thread that has a check (no core mutex held, but for the one a condition wait
// waits on): a wait that usually ends within its first slice breaks the rule as surely as one that
// reaches the check, and would otherwise never show it in the tests.
//
// Threads: a check belongs to the thread that installed it and runs only there.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <mutex>

#include "util/core_lock.h"

namespace kavro::util {

// The longest an interruptible wait sleeps before it runs the check again.
inline constexpr std::chrono::milliseconds kInterruptSlice{100};

class InterruptCheck {
 public:
  // Runs the check (once it has said stop, it is not run again). True: the caller wants its waits
  // ended.
  bool check() {
    assert(held_core_locks() == 0 && "an interrupt check must not run while its thread holds a core mutex");
    if (!stopped_) stopped_ = run();
    return stopped_;
  }
  // Whether the check has said stop, without running it.
  bool stopped() const { return stopped_; }

 protected:
  InterruptCheck() = default;
  ~InterruptCheck() = default;
  InterruptCheck(const InterruptCheck&) = delete;
  InterruptCheck& operator=(const InterruptCheck&) = delete;

 private:
  // The caller's own test; may be slow (it runs between slices only).
  virtual bool run() = 0;

  bool stopped_ = false;
};

// Installs `check` for the calling thread while it lives (the one it replaces comes back after).
class InterruptScope {
 public:
  explicit InterruptScope(InterruptCheck& check);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptCheck* previous_;
};

// The calling thread's check, or nullptr.
InterruptCheck* current_interrupt_check();

// True when the calling thread's check has said stop (it is not run here).
inline bool interrupted() {
  const InterruptCheck* check = current_interrupt_check();
  return check != nullptr && check->stopped();
}

enum class WaitEnd : unsigned char { Done, TimedOut, Interrupted };

namespace detail {

// Holds nothing across the check.
struct NothingHeld {
  void unlock() {}
  void lock() {}
};

// How many core mutexes a wait that holds `Held` across its slices holds by design: its own lock,
// when that is a core mutex.
template <typename Held>
inline constexpr int kOwnCoreLocks = 0;
template <>
inline constexpr int kOwnCoreLocks<std::unique_lock<CoreMutex>> = 1;

// At the start of an interruptible wait: on a thread that has a check, the thread holds no core
// mutex but the wait's own (`own` of them). Costs nothing without assertions.
inline void assert_wait_may_start([[maybe_unused]] int own) {
  assert((current_interrupt_check() == nullptr || held_core_locks() == own) &&
         "an interruptible wait must not start while its thread holds a core mutex other than its own");
}

// The slices of both forms below; `held` is unlocked while the check runs and locked again after.
template <typename WaitFor, typename Held>
WaitEnd wait_in_slices(std::chrono::nanoseconds timeout, WaitFor& wait_for, Held& held) {
  InterruptCheck* check = current_interrupt_check();
  if (check == nullptr) return wait_for(timeout) ? WaitEnd::Done : WaitEnd::TimedOut;
  assert_wait_may_start(kOwnCoreLocks<Held>);
  if (check->stopped()) return WaitEnd::Interrupted;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    const auto left = timeout - (Clock::now() - start);
    if (wait_for(std::min<std::chrono::nanoseconds>(left, kInterruptSlice))) return WaitEnd::Done;
    if (Clock::now() - start >= timeout) return WaitEnd::TimedOut;
    held.unlock();
    struct Relock {
      Held& held;
      ~Relock() { held.lock(); }
    } relock{held};
    if (check->check()) return WaitEnd::Interrupted;
  }
}

}  // namespace detail

// Waits with `wait_for(duration)` (true: what it waits for has come) at most `timeout`: one wait
// when the thread has no check, else slices of at most kInterruptSlice with the check run between
// them. Interrupted at once when the check has already said stop. `wait_for` must hold no core
// mutex when it returns: a wait on a condition variable takes the form below.
template <typename WaitFor>
WaitEnd wait_interruptibly(std::chrono::nanoseconds timeout, WaitFor&& wait_for) {
  detail::NothingHeld nothing;
  return detail::wait_in_slices(timeout, wait_for, nothing);
}

// Waits on `condition` with `lock` held until `done()` (as the condition's wait_for does), at
// most `timeout`, in slices as above; the check runs with `lock` released, so that the thread
// that makes `done()` true never waits for a check (for the interpreter lock, or a signal handler
// of the program). `lock` is held when this returns, whatever the end.
template <typename Condition, typename Lock, typename Done>
WaitEnd wait_interruptibly(Condition& condition, Lock& lock, std::chrono::nanoseconds timeout, Done done) {
  auto wait_for = [&](std::chrono::nanoseconds slice) { return condition.wait_for(lock, slice, done); };
  return detail::wait_in_slices(timeout, wait_for, lock);
}

// Takes the lock's timed mutex: one plain lock when the thread has no check, else tries in slices
// with the check run between them. False: the check said stop, and the mutex is not taken.
template <typename TimedMutex>
bool lock_interruptibly(std::unique_lock<TimedMutex>& lock) {
  detail::assert_wait_may_start(0);
  if (lock.try_lock()) return true;
  if (current_interrupt_check() == nullptr) {
    lock.lock();
    return true;
  }
  constexpr auto kLongWait = std::chrono::hours(1);
  WaitEnd end;
  do {
    end = wait_interruptibly(kLongWait,
                             [&](std::chrono::nanoseconds slice) { return lock.try_lock_for(slice); });
  } while (end == WaitEnd::TimedOut);
  return end == WaitEnd::Done;
}

// Sleeps `duration`, cut short when the calling thread's check says stop (then false).
bool sleep_interruptibly(std::chrono::nanoseconds duration);

}  // namespace kavro::util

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
// A check may fork (a signal handler of the program that calls fork()). In the child the thread
// goes on in the middle of its call, whose waits wait for what the parent's threads do: from then on
// every interruptible wait of that thread (the forms below) ends at once with WaitEnd::Forked, and so
// does one under way in whose slice a wait of the same thread forked (a connect's name lookup, run
// inside the connect's event loop); the library's other waits (a CoreCondition's, a contended
// CoreMutex) do not, and the call reaches none of them. A call learns of the fork from a wait's
// Forked, or, before a step that reaches out without waiting, from waits_ended(): it ends at once as
// on a closed connection (GeneralError::ended_by_fork), leaving what it had begun to the parent
// (util/process_fork.h). A condition wait that ends Forked has let its mutex go and does not take it
// again (the parent's threads may hold it for good): its lock owns nothing then. The check is not
// run again there.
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
#include <cstdint>
#include <mutex>
#include <optional>

#include "util/core_lock.h"
#include "util/process_fork.h"

namespace kavro::util {

// The longest an interruptible wait sleeps before it runs the check again.
inline constexpr std::chrono::milliseconds kInterruptSlice{100};

class InterruptCheck {
 public:
  // Runs the check (once it has said stop, it is not run again). True: the caller wants its waits
  // ended.
  bool check() {
    assert(held_core_locks() == 0 && "an interrupt check must not run while its thread holds a core mutex");
    if (!stopped_ && !forked_) {
      const std::uint32_t process = process_generation();
      stopped_ = run();
      forked_ = process_generation() != process;
    }
    return stopped_ || forked_;
  }
  // Whether the check has said stop, without running it.
  bool stopped() const { return stopped_; }
  // Whether the check forked and this thread goes on in the child.
  bool forked() const { return forked_; }
  // Whether the check runs also as each interruptible wait of its thread begins, before it waits
  // at all (with the mutex of a condition wait released, as between slices): a test's check, which
  // forks at every place where a signal handler could, the waits that end within their first slice
  // included. A program's check runs between slices only.
  virtual bool runs_as_waits_begin() const { return false; }

 protected:
  // `stopped`: the check has said stop before it runs (the caller's earlier wait was interrupted).
  explicit InterruptCheck(bool stopped = false) : stopped_(stopped) {}
  ~InterruptCheck() = default;
  InterruptCheck(const InterruptCheck&) = delete;
  InterruptCheck& operator=(const InterruptCheck&) = delete;

 private:
  // The caller's own test; may be slow (it runs between slices only).
  virtual bool run() = 0;

  bool stopped_ = false;
  bool forked_ = false;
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

// How a wait ended: what it waited for came (Done), its time ran out (TimedOut), its check said
// stop (Interrupted), or its check forked and this is the child (Forked): what it waited for is the
// parent's, and the call ends at once, touching nothing that the parent's threads share. Every
// interruptible wait returns one, and its caller must read it.
enum class [[nodiscard]] WaitEnd : unsigned char { Done, TimedOut, Interrupted, Forked };

// How every interruptible wait of the calling thread ends from now on, at once, when its check has
// ended them: Interrupted once it has said stop, Forked in the child of a fork that it made. For a
// step that reaches out without waiting (a request handed to the connection, a lookup given to a
// thread of its own): it does not begin once its call must end. After a wait, the wait's end says it.
inline std::optional<WaitEnd> waits_ended() {
  const InterruptCheck* check = current_interrupt_check();
  if (check == nullptr) return std::nullopt;
  if (check->forked()) return WaitEnd::Forked;
  if (check->stopped()) return WaitEnd::Interrupted;
  return std::nullopt;
}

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

// The end of a wait in a fork's child: `held` lets its mutex go, if it still holds it (this thread
// took it in the child), and is never locked again. A std::unique_lock then owns nothing, so that
// nothing unlocks the mutex again either.
inline WaitEnd forked(NothingHeld&) {
  return WaitEnd::Forked;
}
template <typename Mutex>
WaitEnd forked(std::unique_lock<Mutex>& held) {
  if (held.owns_lock()) held.unlock();
  return WaitEnd::Forked;
}

// Runs `check` with `held` unlocked, and takes it again after, unless the check forked: how the
// check ended the wait, if it did.
template <typename Held>
std::optional<WaitEnd> run_check(InterruptCheck& check, Held& held) {
  held.unlock();
  // Taken again however the check ends (a thread that the host ends inside it unwinds), unless it
  // forked: in the child the mutex may be held by a thread of the parent for good.
  struct Relock {
    Held& held;
    const InterruptCheck& check;
    ~Relock() {
      if (!check.forked()) held.lock();
    }
  } relock{held, check};
  const bool stop = check.check();
  if (check.forked()) return WaitEnd::Forked;
  if (stop) return WaitEnd::Interrupted;
  return std::nullopt;
}

// The slices of both forms below; `held` is unlocked while the check runs and locked again after,
// unless the check forked. Each slice is a wait begun (note_blocking_wait).
template <typename WaitFor, typename Held>
WaitEnd wait_in_slices(std::chrono::nanoseconds timeout, WaitFor& wait_for, Held& held) {
  InterruptCheck* check = current_interrupt_check();
  if (check == nullptr) {
    note_blocking_wait();
    return wait_for(timeout) ? WaitEnd::Done : WaitEnd::TimedOut;
  }
  assert_wait_may_start(kOwnCoreLocks<Held>);
  if (check->forked()) return forked(held);
  if (check->stopped()) return WaitEnd::Interrupted;
  if (check->runs_as_waits_begin()) {
    if (const auto ended = run_check(*check, held)) return *ended;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    const auto left = timeout - (Clock::now() - start);
    note_blocking_wait();
    const bool done = wait_for(std::min<std::chrono::nanoseconds>(left, kInterruptSlice));
    // A wait of this thread inside the slice forked: what the slice did is the parent's too.
    if (check->forked()) return forked(held);
    if (done) return WaitEnd::Done;
    if (Clock::now() - start >= timeout) return WaitEnd::TimedOut;
    if (const auto ended = run_check(*check, held)) return *ended;
  }
}

}  // namespace detail

// Waits with `wait_for(duration)` (true: what it waits for has come) at most `timeout`: one wait
// when the thread has no check, else slices of at most kInterruptSlice with the check run between
// them. Interrupted at once when the check has already said stop, Forked when it has forked.
// `wait_for` must hold no core mutex when it returns: a wait on a condition variable takes the form
// below.
template <typename WaitFor>
WaitEnd wait_interruptibly(std::chrono::nanoseconds timeout, WaitFor&& wait_for) {
  detail::NothingHeld nothing;
  return detail::wait_in_slices(timeout, wait_for, nothing);
}

// Waits on `condition` with `lock` holding its mutex until `done()` (as the condition's wait_for
// does), at most `timeout`, in slices as above; the check runs with the mutex released, so that the
// thread that makes `done()` true never waits for a check (for the interpreter lock, or a signal
// handler of the program). Done, TimedOut, Interrupted: `lock` holds the mutex again. Forked: `lock`
// has let it go and owns nothing (owns_lock() is false, so that nothing unlocks it again): in the
// child the mutex, and what it guards, are the parent's, and the caller touches neither.
template <typename Condition, typename Mutex, typename Done>
WaitEnd wait_interruptibly(Condition& condition, std::unique_lock<Mutex>& lock,
                           std::chrono::nanoseconds timeout, Done done) {
  assert(lock.owns_lock());
  auto wait_for = [&](std::chrono::nanoseconds slice) { return condition.wait_for(lock, slice, done); };
  const WaitEnd end = detail::wait_in_slices(timeout, wait_for, lock);
  assert(lock.owns_lock() == (end != WaitEnd::Forked));
  return end;
}

// Takes the lock's timed mutex: one plain lock when the thread has no check, else tries in slices
// with the check run between them. Done: `lock` holds the mutex; Interrupted or Forked (how the
// check ended the wait): it does not, and in the child of a fork that the check made the mutex is
// not tried at all. A free mutex is taken at once otherwise, even once the check has said stop.
template <typename TimedMutex>
WaitEnd lock_interruptibly(std::unique_lock<TimedMutex>& lock) {
  detail::assert_wait_may_start(0);
  InterruptCheck* check = current_interrupt_check();
  if (check != nullptr && check->forked()) return WaitEnd::Forked;
  if (check != nullptr && !check->stopped() && check->runs_as_waits_begin()) {
    detail::NothingHeld nothing;
    if (const auto ended = detail::run_check(*check, nothing)) return *ended;
  }
  if (lock.try_lock()) return WaitEnd::Done;
  if (check == nullptr) {
    note_blocking_wait();
    lock.lock();
    return WaitEnd::Done;
  }
  constexpr auto kLongWait = std::chrono::hours(1);
  WaitEnd end;
  do {
    end = wait_interruptibly(kLongWait,
                             [&](std::chrono::nanoseconds slice) { return lock.try_lock_for(slice); });
  } while (end == WaitEnd::TimedOut);
  return end;
}

// Sleeps `duration`: TimedOut when it has, or how the check cut it short.
WaitEnd sleep_interruptibly(std::chrono::nanoseconds duration);

}  // namespace kavro::util

#pragma once
// The mutexes of the core, and the rule that keeps them apart from a caller's interrupt check.
//
// A caller's check (util/interrupt.h) may wait for something of the caller's own: the Python
// layer's takes the interpreter lock and runs the program's signal handlers. A thread that held a
// core mutex while it ran the check would hold up every thread that needs that mutex for as long
// as the check takes (a library thread: the connection's handler, the callback dispatcher), or
// deadlock with a thread that holds the interpreter lock and needs the mutex. So no core mutex is
// ever held across the check: a sliced condition-variable wait releases its own mutex before it
// (util::wait_interruptibly with a condition), and the only locks a waiting call may hold there are
// the SDK object's and its connector's (timed mutexes, not CoreMutex), which no library thread
// takes. The whole lock order, the interpreter lock included, is written in python/src/shared_sdk.h.
//
// CoreMutex is a std::mutex that, in the builds with assertions on, counts per thread the core
// mutexes the thread holds; InterruptCheck::check asserts that the count is 0, and so does every
// interruptible wait as it starts on a thread that has a check (1 for a condition wait on a
// CoreMutex: its own), so a wait that breaks the rule fails in the tests rather than deadlock in a
// user's program, also one that usually ends before its first check. Without assertions it is a
// plain std::mutex. CoreCondition is a condition variable for it at the cost of a plain
// std::condition_variable (a thread blocked in its wait still counts the mutex as held: it runs no
// check meanwhile).
//
// The same builds count per thread the waits in which the library's code blocks: a contended
// CoreMutex, a CoreCondition or channel wait whose condition does not hold yet, each slice of an
// interruptible wait (util/interrupt.h), a contended timed mutex taken interruptibly, a pause. A
// test reads the count before and after a stretch of code that must not wait (the child of a fork
// that a call's check made: it must begin no wait of the parent's making); it counts the library's
// own waits only, so nothing the scheduler or the kernel does moves it.
//
// Threads: any; the counts are the calling thread's own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavro::util {

namespace detail {
#ifndef NDEBUG
inline thread_local int t_held_core_locks = 0;
inline thread_local std::uint64_t t_blocking_waits = 0;
#endif
}  // namespace detail

// Notes that the calling thread begins to block in a wait of the library (nothing in builds
// without assertions).
inline void note_blocking_wait() noexcept {
#ifndef NDEBUG
  ++detail::t_blocking_waits;
#endif
}

// The waits in which the calling thread has blocked so far (always 0 in builds without assertions);
// only differences between two reads mean anything.
inline std::uint64_t blocking_waits_begun() noexcept {
#ifndef NDEBUG
  return detail::t_blocking_waits;
#else
  return 0;
#endif
}

// How many CoreMutexes the calling thread holds (always 0 in builds without assertions).
inline int held_core_locks() {
#ifndef NDEBUG
  return detail::t_held_core_locks;
#else
  return 0;
#endif
}

class CoreMutex {
 public:
  CoreMutex() = default;
  CoreMutex(const CoreMutex&) = delete;
  CoreMutex& operator=(const CoreMutex&) = delete;

  void lock() {
#ifndef NDEBUG
    if (!mutex_.try_lock()) {
      note_blocking_wait();
      mutex_.lock();
    }
#else
    mutex_.lock();
#endif
    counted(1);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    counted(1);
    return true;
  }
  void unlock() {
    counted(-1);
    mutex_.unlock();
  }

  // The mutex itself, for CoreCondition.
  std::mutex& native() { return mutex_; }

 private:
  static void counted([[maybe_unused]] int change) {
#ifndef NDEBUG
    detail::t_held_core_locks += change;
#endif
  }

  std::mutex mutex_;
};

class CoreCondition {
 public:
  using Lock = std::unique_lock<CoreMutex>;

  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

  template <typename Done>
  void wait(Lock& lock, Done done) {
    if (done()) return;
    note_blocking_wait();
    Adopted adopted(lock);
    condition_.wait(adopted.native, std::move(done));
  }
  template <typename Rep, typename Period, typename Done>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Done done) {
    if (done()) return true;
    note_blocking_wait();
    Adopted adopted(lock);
    return condition_.wait_for(adopted.native, timeout, std::move(done));
  }
  template <typename Clock, typename Duration, typename Done>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Done done) {
    if (done()) return true;
    note_blocking_wait();
    Adopted adopted(lock);
    return condition_.wait_until(adopted.native, deadline, std::move(done));
  }

 private:
  // The held lock seen as one of the plain mutex for the wait; handed back held, never unlocked
  // here, whatever the wait does.
  struct Adopted {
    explicit Adopted(Lock& lock) : native(lock.mutex()->native(), std::adopt_lock) {}
    ~Adopted() { native.release(); }
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;
    std::unique_lock<std::mutex> native;
  };

  std::condition_variable condition_;
};

}  // namespace kavro::util

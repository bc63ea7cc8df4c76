#pragma once
// A mutex that a fault poisons. A C++ exception that leaves a section run under it means the
// section stopped half way through whatever it was changing; from then on every section raises
// the fault kPoisonedText instead of carrying on against that state (PanicException in Python).
// The forced unwind of a thread that the interpreter ends is not a fault and poisons nothing.

#include "glue/error.h"
#include "util/interrupt.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kavro::py {

inline constexpr std::string_view kPoisonedText =
    "the SDK lock is poisoned: an earlier call failed while holding it";
inline constexpr std::string_view kReenteredText =
    "a CoreSDK call cannot start while the same thread is inside another call of that CoreSDK "
    "(from a signal handler that interrupted it)";

class PoisoningMutex {
 public:
  // Runs `section()` with the mutex held and returns what it returns. Waiting for the mutex is an
  // interruptible wait (util/interrupt.h): a signal that ends it throws SignalRaised before the
  // section runs, and a signal handler that forks meanwhile throws ForkedAway in the child (the mutex
  // is the parent's there). The thread that holds the mutex cannot take it again (a signal handler running
  // inside one of its waits): RuntimeError kReenteredText.
  template <typename Section>
  decltype(auto) run(Section&& section) {
    std::unique_lock lock(mutex_, std::defer_lock);
    acquire(lock);
    if (poisoned_) throw Fault(std::string(kPoisonedText));
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct Release {
      std::atomic<std::thread::id>& owner;
      ~Release() { owner.store(std::thread::id(), std::memory_order_relaxed); }
    } release{owner_};
    try {
      return section();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  void acquire(std::unique_lock<std::timed_mutex>& lock) {
    if (lock.try_lock()) return;
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
      throw PendingRaise{PyExc_RuntimeError, std::string(kReenteredText)};
    switch (util::lock_interruptibly(lock)) {
      case util::WaitEnd::Done:
        return;
      case util::WaitEnd::Forked:
        throw ForkedAway{};
      default:
        throw SignalRaised{};
    }
  }

  mutable std::timed_mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  // The thread that holds mutex_ (none: no thread id); read by a thread that finds it held.
  std::atomic<std::thread::id> owner_{};
};

}  // namespace kavro::py

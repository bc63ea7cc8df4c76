#pragma once
// A mutex that a fault poisons. A C++ exception that leaves a section run under it means the
// section stopped half way through whatever it was changing; from then on every section raises
// the fault kPoisonedText instead of carrying on against that state (PanicException in Python).
// The forced unwind of a thread that the interpreter ends is not a fault and poisons nothing, and
// neither does a failure of the system that came before the section changed anything (run, below).

#include "glue/error.h"
#include "util/interrupt.h"
#include "util/state_change.h"
#include "util/system_failure.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
    const std::uint64_t changes_before = util::changes_begun();
    try {
      return section();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // A failure of the system (memory, a descriptor, a thread that it refused: util::system_failure)
      // is the call's error, not a fault, and poisons only where it may have cut a change short.
      // The library turns such failures into the call's error value where it makes the resource (the
      // io_context, a socket, a thread, a file), so one that still gets here was thrown by whatever
      // the section made on its way, an allocation most likely, and that can be anywhere: between
      // two steps of a change too (a login that has stored its certificate but not yet its record,
      // or only some of its accounts), which would leave the guarded object half done. So it passes without
      // poisoning only when the section had begun no change of the object yet: the object notes one before
      // each (util::changes_begun, on this thread, which runs the whole section), and an unmoved count means
      // the object is as the section found it, whole, and the next call may use it once the resource is back.
      // After the first change it poisons like any other exception: a broken invariant, or a state no one can
      // vouch for.
      if (util::changes_begun() != changes_before || !util::system_failure(std::current_exception()))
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

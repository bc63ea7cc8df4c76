#pragma once
// The callback side of a CoreSDK: the registry of the user's seven callables, the stop flag, and
// the dispatcher thread that hands every CallbackMessage of the core to the callable of its kind,
// called with two positional arguments.
//
// Threads: the dispatcher (one per CoreSDK) is the only thread of this layer. It keeps one Python
// thread state for its whole life, takes the interpreter lock only to deliver what is waiting on
// the channel (every waiting message in one take) and never while idle, and looks at the
// interpreter's finalisation before each take: once the interpreter finalises it ends without
// touching Python again (its thread state and anything it still holds are left behind). In the child
// of a fork that a callable made, the thread that goes on is this one: once the callable returns it
// delivers nothing more and ends (util/process_fork.h).
// Locks: the registry mutex is taken only by threads that hold the interpreter lock, and only to
// read or swap slots; no Python code runs under it (a replaced or cleared callable is dropped
// after the mutex is released, since its __del__ may register again). The dispatcher handle's
// mutex is taken with or without the interpreter lock and never held while a thread waits for
// it: the teardown's wait for the dispatcher releases it for its signal check. Both are core
// mutexes, below the interpreter lock in the process's lock order (shared_sdk.h).
// Known hazards: a callable that blocks keeps every later message waiting, of all seven kinds (the
// channel is unbounded and grows meanwhile, by a few hundred bytes per pushed record), and so does
// one that calls its CoreSDK while another thread's call on it is in progress (a query, a login):
// it waits, without the interpreter lock, until that call lets the SDK mutex go (shared_sdk.h). The
// teardown drops that backlog at once, then waits 2 s for the callable and abandons the thread. If the
// interpreter begins to finalise between the dispatcher's check and its take of the lock, the interpreter
// ends the thread inside the take (as it does for any foreign thread); the thread's scope guards still run,
// so the teardown sees it end.

#include "glue/ref.h"
#include "kavro/callback_message.h"
#include "logging/targets.h"
#include "util/core_lock.h"
#include "util/process_fork.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace kavro::py {

// The slots in the order of the message kinds (CallbackMessage::Kind): kind n goes to slot n.
enum class CallbackSlot : std::uint8_t {
  OnOrder,
  OnOrderChanged,
  OnFilled,
  OnFutoptOrder,
  OnOrderFutoptChanged,
  OnFutoptFilled,
  OnEvent,
};
inline constexpr std::size_t kCallbackSlotCount = 7;

class CallbackRegistry {
 public:
  CallbackRegistry() = default;
  CallbackRegistry(const CallbackRegistry&) = delete;
  CallbackRegistry& operator=(const CallbackRegistry&) = delete;
  // Drops what the slots still hold (taking the interpreter lock for it when the interpreter is
  // not finalising; otherwise the objects are left behind).
  ~CallbackRegistry();

  // Interpreter lock held. Stores `callable` in the slot (None empties it).
  void set(CallbackSlot slot, Ref callable);
  // Interpreter lock held. A new reference to the slot's object, or an empty Ref.
  Ref get(CallbackSlot slot);
  // Interpreter lock held. Empties every slot unless the mutex is busy (then false, nothing
  // changed); never waits.
  bool try_clear();
  // Interpreter lock held (the collector): visits every stored object.
  int traverse(visitproc visit, void* arg) const;

 private:
  util::CoreMutex mutex_;
  std::array<PyObject*, kCallbackSlotCount> slots_{};  // owned references; guarded by mutex_
};

// Written only by the teardown, read by the dispatcher. Setting it also wakes an idle dispatcher.
class StopFlag {
 public:
  void set() {
    stopped_.store(true);
    source_.request_stop();
  }
  bool is_set() const { return stopped_.load(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::atomic<bool> stopped_{false};
  std::stop_source source_;
};

// The handle of a dispatcher thread: its identity and whether its function has returned. The
// thread itself is detached and never joined.
class Dispatcher {
 public:
  // Starts the thread; "failed to spawn thread: <the system's reason>" when the system refuses it.
  static std::expected<std::shared_ptr<Dispatcher>, std::string> start(
      CallbackReceiver receiver, std::shared_ptr<CallbackRegistry> registry, std::shared_ptr<StopFlag> stop);

  bool on_dispatcher_thread() const;
  bool finished() const;
  // Started by the parent of the fork()'s child that runs now: the thread, and whatever it held or
  // waited on, are the parent's.
  bool inherited() const { return process_.inherited(); }
  // Closes the channel and destroys what waits on it, from any thread; later sends fail. How
  // many messages were dropped.
  std::size_t drop_backlog() const;
  // True once the thread function has returned, waiting at most `timeout` (an interruptible wait,
  // util/interrupt.h).
  bool wait_finished(std::chrono::milliseconds timeout) const;

  // Called by the thread as its very first step, and as its very last.
  void mark_started();
  void mark_finished();

 private:
  mutable util::CoreMutex mutex_;
  mutable util::CoreCondition done_;
  ReceiveCloser<CallbackMessage> closer_;  // set before the thread starts
  std::thread::id id_;                     // guarded by mutex_
  const util::ProcessMark process_;
  bool finished_ = false;  // guarded by mutex_
};

// The teardown of a CoreSDK's callback side (shutdown and destruction), from a thread that holds
// the interpreter lock: empties the registry (skipped with a warning when its mutex is busy), sets
// the stop flag, drops the messages still waiting (and hands a large backlog's memory back to the
// system), and, unless called on the dispatcher thread or after it ended, waits up to 2 s for the
// dispatcher; the interpreter lock is released completely meanwhile (a warning when the
// dispatcher does not end in time). On the main thread a signal handler that raises ends that wait
// (glue/gil.h): the exception is raised from here (Caller::Method), or by the interpreter right
// after (Caller::Dealloc, for a deallocator, which nothing may leave). In a fork's child, whose
// dispatcher is the parent's (Dispatcher::inherited), it only empties the registry.
enum class Caller : unsigned char { Method, Dealloc };
void stop_callbacks(CallbackRegistry& registry, StopFlag& stop, const Dispatcher& dispatcher,
                    Caller caller = Caller::Method);

inline constexpr std::chrono::milliseconds kDispatcherWait{2000};
inline constexpr std::chrono::milliseconds kDispatcherIdleWait{100};

}  // namespace kavro::py

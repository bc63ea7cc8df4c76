#pragma once
// Interpreter-lock helpers.
//
// without_gil runs a blocking wait with the lock given up and takes the lock back after it, also
// when the body throws (the exception then passes on with the lock held), so the boundary always
// raises with the lock held. No Python object may be touched inside the body.
//
// On Python's main thread the body runs with a signal check installed (util/interrupt.h): every
// interruptible wait of the core then waits in slices of at most 100 ms and, between them, takes
// the lock back and runs the signal handlers (PyErr_CheckSignals). When a handler raises (Ctrl-C's
// KeyboardInterrupt, or what a user's handler raises) the waits of the call end at once, the call
// unwinds, and without_gil throws SignalRaised once the lock is back: the handler's exception is
// what the caller sees. What the body returned is destroyed first, without the lock; an error the
// body threw on its way out (other than the stop itself) ends the __context__ chain of the
// handler's exception (behind the error the handler was handling when it raised, if any), so a
// fault is never lost behind a Ctrl-C. Other threads wait as before: the interpreter runs signal
// handlers on its main thread only.
// The signal handlers run on the waiting thread while it holds whatever the call holds (the SDK and
// connector mutexes of a query; never a core mutex, which every wait releases for the check:
// util/core_lock.h): a handler that calls into the same CoreSDK then finds that mutex held by its
// own thread and raises RuntimeError (poisoning_mutex.h) rather than deadlock. The whole lock
// order, with the interpreter lock, is in shared_sdk.h.
//
// without_gil_in_dealloc does the same where no exception may leave (a deallocator): a handler's
// exception still ends the waits, and is then raised on the main thread by the interpreter's next
// pending-call check, as soon as the deallocator has returned.
//
// Taking the lock back is where CPython ends a thread once the interpreter finalises (a daemon
// thread still waiting when the program exits): it unwinds the thread with a forced unwind
// (abi::__forced_unwind). without_gil takes the lock back in ordinary code, never in a destructor,
// so that unwind passes through every frame above it; every catch (...) on such a path rethrows it
// (see boundary()), and no destructor on the way takes the lock again. The signal check runs only on
// the main thread, which is the one that finalises, and not once finalisation has begun.
//
// AcquireGil takes the lock on any thread, one that the interpreter did not start included (it
// registers a thread state on first use); check interpreter_finalizing() before, because taking
// the lock while the interpreter shuts down ends the calling thread.

#include "glue/python.h"

#include "glue/error.h"
#include "glue/ref.h"
#include "util/interrupt.h"

#include <cxxabi.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace kavro::py {

// True once the interpreter has begun to finalise; no thread may take the lock after that.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Notes the interpreter's main thread (module initialisation, lock held; throws ErrorAlreadySet).
void note_main_thread();
// True on the thread that note_main_thread noted. Any thread; no lock needed.
bool on_main_thread();

// The check of a wait on the main thread: the signal handlers, run with the lock taken back.
class SignalCheck final : public util::InterruptCheck {
 public:
  // `stopped`: a signal already ended an earlier wait whose exception is still to be raised.
  SignalCheck(PyThreadState* state, bool stopped) : InterruptCheck(stopped), state_(state) {}

 private:
  bool run() override;
  PyThreadState* state_;
};

namespace detail {

enum class OnSignal : unsigned char { Raise, Defer };

// Hands the exception set on the calling thread (lock held) to the interpreter's pending calls,
// which raise it again on the main thread once the current C code has returned.
void defer_exception();
// True from a deferred exception until the pending call has raised it: the deallocators that run
// meanwhile (the rest of the same drop) wait as if their own signal check had said stop, so that
// one Ctrl-C ends every wait of the drop.
bool exception_deferred();

// In the handler of the body's exception, lock held, with a signal handler's exception set: the
// body's exception, as the boundary would raise it, ends the __context__ chain of the handler's. A
// SignalRaised of the body (a wait that the same stop ended) is no error of its own.
void keep_body_error_as_context();

template <OnSignal Policy, typename Body>
std::invoke_result_t<Body&> run_without_gil(Body& body) {
  using Result = std::invoke_result_t<Body&>;
  PyThreadState* state = PyEval_SaveThread();
  std::optional<SignalCheck> check;
  std::optional<util::InterruptScope> scope;
  if (on_main_thread()) {
    check.emplace(state, Policy == OnSignal::Defer && exception_deferred());
    scope.emplace(*check);
  }
  // After the body: the lock back, and the handler's exception raised (or deferred) when a signal
  // ended the call. `result` is left alone otherwise. `failed`: called in the handler of the body's
  // exception, which the handler's exception then keeps as its context.
  auto take_back = [&](bool failed = false) {
    scope.reset();
    PyEval_RestoreThread(state);
    if (!check || !check->stopped()) return;
    if constexpr (Policy == OnSignal::Raise) {
      if (failed) keep_body_error_as_context();
      throw SignalRaised{};
    } else {
      defer_exception();
    }
  };
  if constexpr (std::is_void_v<Result>) {
    try {
      body();
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is ending: it must not take the lock again
    } catch (...) {
      take_back(true);
      throw;
    }
    take_back();
  } else {
    static_assert(Policy == OnSignal::Raise, "a body that returns a value raises what a signal raised");
    auto run_body = [&]() -> Result {
      try {
        return body();
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        take_back(true);
        throw;
      }
    };
    Result result = run_body();
    if (check && check->stopped()) {
      // What an interrupted call made is undone without the lock (a connection it opened closes);
      // what is left of `result` goes with the unwinding.
      (void)Result(std::move(result));
      take_back();  // throws SignalRaised
    }
    take_back();
    return result;
  }
}

}  // namespace detail

template <typename Body>
std::invoke_result_t<Body&> without_gil(Body&& body) {
  return detail::run_without_gil<detail::OnSignal::Raise>(body);
}

template <typename Body>
void without_gil_in_dealloc(Body&& body) {
  detail::run_without_gil<detail::OnSignal::Defer>(body);
}

class AcquireGil {
 public:
  AcquireGil() : state_(PyGILState_Ensure()) {}
  ~AcquireGil() { PyGILState_Release(state_); }
  AcquireGil(const AcquireGil&) = delete;
  AcquireGil& operator=(const AcquireGil&) = delete;

 private:
  PyGILState_STATE state_;
};

// True when the calling thread holds the interpreter lock.
inline bool holds_gil() {
  return PyGILState_Check() != 0;
}

}  // namespace kavro::py

#pragma once
// Interpreter-lock helpers.
//
// without_gil runs a blocking wait with the lock given up and takes the lock back after it, also
// when the body throws (the exception then passes on with the lock held), so the boundary always
// raises with the lock held. No Python object may be touched inside the body.
//
// Taking the lock back is where CPython ends a thread once the interpreter finalises (a daemon
// thread still waiting when the program exits): it unwinds the thread with a forced unwind
// (abi::__forced_unwind). without_gil takes the lock back in ordinary code, never in a destructor,
// so that unwind passes through every frame above it; every catch (...) on such a path rethrows it
// (see boundary()), and no destructor on the way takes the lock again.
//
// AcquireGil takes the lock on any thread, one that the interpreter did not start included (it
// registers a thread state on first use); check interpreter_finalizing() before, because taking
// the lock while the interpreter shuts down ends the calling thread.

#include "glue/python.h"

#include <cxxabi.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace kavro::py {

template <typename Body>
std::invoke_result_t<Body&> without_gil(Body&& body) {
  using Result = std::invoke_result_t<Body&>;
  PyThreadState* state = PyEval_SaveThread();
  if constexpr (std::is_void_v<Result>) {
    try {
      body();
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is ending: it must not take the lock again
    } catch (...) {
      PyEval_RestoreThread(state);
      throw;
    }
    PyEval_RestoreThread(state);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(body());
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      PyEval_RestoreThread(state);
      throw;
    }
    PyEval_RestoreThread(state);
    return std::move(*result);
  }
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

// True once the interpreter has begun to finalise; no thread may take the lock after that.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace kavro::py

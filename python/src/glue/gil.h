#pragma once
// Interpreter-lock guards.
//
// ReleaseGil gives the lock up for a blocking wait and takes it back when the scope ends, also
// when an exception unwinds through it, so the boundary always raises with the lock held. No
// Python object may be touched inside its scope.
//
// AcquireGil takes the lock on any thread, one that the interpreter did not start included (it
// registers a thread state on first use); check interpreter_finalizing() before, because taking
// the lock while the interpreter shuts down ends the calling thread.

#include "glue/python.h"

namespace kavro::py {

class ReleaseGil {
 public:
  ReleaseGil() : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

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
inline bool holds_gil() { return PyGILState_Check() != 0; }

// True once the interpreter has begun to finalise; no thread may take the lock after that.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace kavro::py

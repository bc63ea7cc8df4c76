#include "glue/gil.h"

#include <atomic>

#include "util/process_fork.h"

namespace kavro::py {

namespace {

// The main thread's identifier (PyThread_get_thread_ident); 0 until noted.
std::atomic<unsigned long> g_main_thread{0};

// In the child of a fork() the thread that forked is the main thread, as it is for the interpreter
// (a fork from another thread included): its waits let Ctrl-C through.
void note_forking_thread() {
  if (g_main_thread.load(std::memory_order_relaxed) != 0)
    g_main_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
}
[[maybe_unused]] const bool g_main_thread_fork_step =
    (util::hold_across_forks(util::ForkStep::MainThread, {.child = &note_forking_thread}), true);

// An exception taken off a thread, to be raised again by a pending call.
struct DeferredException {
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
};

// Set while a deferred exception waits for its pending call (main thread only).
std::atomic<bool> g_exception_deferred{false};

// Runs on the main thread, lock held, between two bytecodes: the exception is raised there.
int raise_deferred(void* data) {
  g_exception_deferred.store(false, std::memory_order_relaxed);
  auto* deferred = static_cast<DeferredException*>(data);
  PyErr_Restore(deferred->type, deferred->value, deferred->traceback);
  delete deferred;
  return -1;
}

}  // namespace

void note_main_thread() {
  // The interpreter's main thread, also when the module is first imported on another thread.
  Ref threading = check(PyImport_ImportModule("threading"));
  Ref main = check(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  Ref ident = check(PyObject_GetAttrString(main.get(), "ident"));
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error_set();
  g_main_thread.store(value, std::memory_order_relaxed);
}

bool on_main_thread() {
  const unsigned long main = g_main_thread.load(std::memory_order_relaxed);
  return main != 0 && main == PyThread_get_thread_ident();
}

bool SignalCheck::run() {
  if (interpreter_finalizing()) return false;
  PyEval_RestoreThread(state_);
  const bool raised = PyErr_CheckSignals() != 0;
  (void)PyEval_SaveThread();
  return raised;
}

namespace detail {

void defer_exception() {
  auto* deferred = new DeferredException{};
  PyErr_Fetch(&deferred->type, &deferred->value, &deferred->traceback);
  if (deferred->type == nullptr) {
    delete deferred;
    return;
  }
  g_exception_deferred.store(true, std::memory_order_relaxed);
  if (Py_AddPendingCall(&raise_deferred, deferred) != 0) {
    // The queue of pending calls is full: the exception can only be reported.
    g_exception_deferred.store(false, std::memory_order_relaxed);
    PyErr_Restore(deferred->type, deferred->value, deferred->traceback);
    delete deferred;
    PyErr_WriteUnraisable(nullptr);
  }
}

bool exception_deferred() {
  return g_exception_deferred.load(std::memory_order_relaxed);
}

void keep_body_error_as_context() {
  try {
    throw;
  } catch (const SignalRaised&) {
    return;
  } catch (...) {
  }
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);  // the signal handler's
  set_error_from_current_exception();      // the body's
  PyObject *body_type = nullptr, *body_value = nullptr, *body_traceback = nullptr;
  PyErr_Fetch(&body_type, &body_value, &body_traceback);
  if (type == nullptr) {
    // No handler's exception to chain to: the body's error is raised as it is.
    PyErr_Restore(body_type, body_value, body_traceback);
    return;
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  adopt_as_context(value, body_type, body_value, body_traceback);
  PyErr_Restore(type, value, traceback);
}

}  // namespace detail

}  // namespace kavro::py

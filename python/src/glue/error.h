#pragma once
// Errors at the boundary between C++ and the interpreter.
//
// Inside the module, code reports failure by throwing:
//   - ErrorAlreadySet (or SignalRaised): a Python exception is set (by the interpreter, by raise(),
//     or by a signal handler that ended a wait); the boundary returns the slot's error value and
//     leaves the exception as it is;
//   - PendingRaise: an exception to raise, decided without the interpreter lock;
//   - a failure of the system (util/system_failure.h) is the call's error: no memory (std::bad_alloc,
//     or ENOMEM) raises MemoryError, a descriptor or a thread that the system refused OSError(errno,
//     its text);
//   - any other C++ exception is an internal fault: the boundary raises PanicException carrying
//     what() (Fault is the type to throw for one of our own).
// Every function that the interpreter calls (slots, methods, getters, setters, module init) runs
// its body through boundary() or boundary_int(), so no C++ exception ever reaches the interpreter.
//
// The interpreter ends a thread that takes the interpreter lock back during finalisation with a
// forced unwind (abi::__forced_unwind); the boundary lets it pass, so the slots are not noexcept.
//
// PanicException derives from BaseException so that `except Exception` does not swallow a fault.
// It is created once per process on first use and is deliberately not a module attribute.

#include "glue/ref.h"

#include <cxxabi.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kavro::py {

struct ErrorAlreadySet {};

// A wait ended because a signal handler raised: the handler's exception is set on the thread
// (glue/gil.h). The boundary treats it as ErrorAlreadySet.
struct SignalRaised {};

// A wait for the SDK mutex that a signal handler's fork() ended, in the child (glue/poisoning_mutex.h):
// the wait's WaitEnd::Forked, carried out of a section that never ran, for the mutex is the
// parent's. The call that waited ends as a call of an inherited CoreSDK does (shared_sdk.h), with
// the fork's outcome (GeneralError::ended_by_fork).
struct ForkedAway {};

// A Python exception decided where the interpreter lock is not held: the boundary raises
// `type(message)` (a built-in exception class) once it holds the lock.
struct PendingRaise {
  PyObject* type;
  std::string message;
};

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The interpreter had no memory for an object that the library makes: a fault whose text begins
// with the interpreter's error ("MemoryError: "), where a result cannot be built; where nothing is
// built for a caller (a push), a failure of the system.
class AllocationFault : public Fault {
 public:
  using Fault::Fault;
};

// Sets `type` with `message` (UTF-8) and throws ErrorAlreadySet.
[[noreturn]] void raise(PyObject* type, std::string_view message);
// Throws ErrorAlreadySet; the caller has just seen an API call fail with an exception set.
[[noreturn]] void throw_error_set();

// Takes over a new reference from an API call, throwing when the call failed.
inline Ref check(PyObject* result) {
  if (result == nullptr) throw_error_set();
  return Ref::steal(result);
}
inline void check_status(int status) {
  if (status < 0) throw_error_set();
}

// The PanicException class (GIL held); nullptr with an exception set if it cannot be made.
PyObject* panic_exception_type();
// Sets PanicException(message); any exception already set becomes its __context__.
void set_panic(std::string_view message);

// Puts the exception fetched as (type, value, traceback), with its traceback, at the end of the
// __context__ chain of `exception` (its __context__ when it has none). The fetched exception is a
// new one, in no chain of `exception`'s. Takes the three references over (any may be null); with
// no `exception` it drops them.
void adopt_as_context(PyObject* exception, PyObject* type, PyObject* value, PyObject* traceback);

// Turns an exception in flight into the interpreter's error state. Call only from a catch block.
void set_error_from_current_exception() noexcept;

// Runs `body` (returning Ref) for a slot that returns a new reference or NULL.
template <typename Body>
PyObject* boundary(Body&& body) {
  try {
    if (PyObject* result = body().release()) return result;
    throw_error_set();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

// Runs `body` (returning void) for a slot that returns 0 or -1.
template <typename Body>
int boundary_int(Body&& body) {
  try {
    body();
    return 0;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return -1;
  }
}

// The qualified name of obj's type ("int", "Outer.Inner"), as CPython's own messages show it.
std::string type_qualname(PyObject* obj);
// UTF-8 of str(obj), or a stand-in when that fails (the error is cleared).
std::string str_of(PyObject* obj);
// UTF-8 of a str object (throws ErrorAlreadySet if it is not one or cannot be encoded).
std::string_view utf8(PyObject* str);

// New str from UTF-8 text.
Ref to_str(std::string_view text);

}  // namespace kavro::py

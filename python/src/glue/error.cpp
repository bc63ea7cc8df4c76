#include "glue/error.h"

#include <cerrno>
#include <new>

#include "util/system_failure.h"

namespace kavro::py {

namespace {

// The __context__ of `exception`, or nullptr. Borrowed: the exception holds it.
PyObject* context_of(PyObject* exception) {
  PyObject* context = PyException_GetContext(exception);
  Py_XDECREF(context);
  return context;
}

// The member of `exception`'s __context__ chain whose context ends it: the last one, or, in a chain
// that a program made loop back on itself, the one that closes the loop. Borrowed.
PyObject* end_of_context_chain(PyObject* exception) {
  // Two walkers, one twice as fast as the other, meet only in a loop.
  PyObject* slow = exception;
  PyObject* fast = exception;
  for (;;) {
    PyObject* next = context_of(fast);
    if (next == nullptr) return fast;
    fast = context_of(next);
    if (fast == nullptr) return next;
    slow = context_of(slow);
    if (slow == fast) break;
  }
  // The loop's first member is as many steps from the head as from where the walkers met; the
  // member before it closes the loop.
  PyObject* first = exception;
  while (first != slow) {
    first = context_of(first);
    slow = context_of(slow);
  }
  PyObject* last = first;
  while (context_of(last) != first) last = context_of(last);
  return last;
}

}  // namespace

[[noreturn]] void throw_error_set() {
  if (!PyErr_Occurred()) throw Fault("a Python call failed without setting an exception");
  throw ErrorAlreadySet{};
}

[[noreturn]] void raise(PyObject* type, std::string_view message) {
  Ref text =
      Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  throw_error_set();
}

PyObject* panic_exception_type() {
  // Lives for the rest of the process, like the module's type objects; GIL held, so no race.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "_kavro_oqa.PanicException",
        "An internal fault of the extension module. It derives from BaseException so that handlers "
        "for ordinary exceptions do not catch it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void set_panic(std::string_view message) {
  PyObject *prev_type = nullptr, *prev_value = nullptr, *prev_tb = nullptr;
  PyErr_Fetch(&prev_type, &prev_value, &prev_tb);
  PyObject* panic = panic_exception_type();
  if (panic == nullptr) {
    // Keep the reason the class could not be made; the fault's own text goes to stderr.
    Py_XDECREF(prev_type);
    Py_XDECREF(prev_value);
    Py_XDECREF(prev_tb);
    PySys_WriteStderr("internal fault: %.500s\n", std::string(message).c_str());
    return;
  }
  Ref text =
      Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) {
    Py_XDECREF(prev_type);
    Py_XDECREF(prev_value);
    Py_XDECREF(prev_tb);
    return;
  }
  if (prev_type != nullptr) {
    Ref value = Ref::steal(PyObject_CallOneArg(panic, text.get()));
    adopt_as_context(value.get(), prev_type, prev_value, prev_tb);
    if (value) PyErr_SetObject(panic, value.get());
    return;
  }
  PyErr_SetObject(panic, text.get());
}

void adopt_as_context(PyObject* exception, PyObject* type, PyObject* value, PyObject* traceback) {
  if (exception != nullptr && type != nullptr) {
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    if (value != nullptr) {
      // Behind the context that `exception` already has (what a signal handler was handling when it
      // raised), which stays; a chain that loops is cut where it closes.
      PyException_SetContext(end_of_context_chain(exception), value);  // steals value
      value = nullptr;
    }
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred()) set_panic("an error was reported without a Python exception");
  } catch (const SignalRaised&) {
    if (!PyErr_Occurred()) set_panic("a wait ended for a signal without a Python exception");
  } catch (const PendingRaise& pending) {
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(pending.message.data(),
                                               static_cast<Py_ssize_t>(pending.message.size()), "replace"));
    if (text) PyErr_SetObject(pending.type, text.get());
  } catch (const std::bad_alloc&) {
    // A failure of the system, not a fault: the call's error, as the interpreter raises it.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // A descriptor or a thread that the system refused is the call's error too, with the system's
    // errno and text (OSError); anything else is a fault.
    if (auto failure = util::system_failure(std::current_exception())) {
      if (failure->error_number == ENOMEM) {
        PyErr_NoMemory();
        return;
      }
      Ref args = Ref::steal(Py_BuildValue("(is)", failure->error_number, failure->text.c_str()));
      if (args) PyErr_SetObject(PyExc_OSError, args.get());
      return;
    }
    set_panic(e.what());
  } catch (...) {
    set_panic("unknown C++ exception");
  }
}

std::string type_qualname(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size)) return std::string(data, size);
  }
  PyErr_Clear();
  return Py_TYPE(obj)->tp_name;
}

std::string str_of(PyObject* obj) {
  Ref text = Ref::steal(PyObject_Str(obj));
  if (text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size)) return std::string(data, size);
  }
  PyErr_Clear();
  return "<unprintable object>";
}

std::string_view utf8(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw_error_set();
  return {data, static_cast<std::size_t>(size)};
}

Ref to_str(std::string_view text) {
  return check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

}  // namespace kavro::py

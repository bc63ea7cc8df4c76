/*
 * Turns Python values into native ones and back, leaving range and type errors to the interpreter
 * where it has its own. Narrower conversions build on wider ones: int32 goes through int64, and a
 * file path through str. A failed conversion leaves a Python error set and throws;
 * convert_argument catches that and calls rethrow_for_argument, which adds the parameter name to a
 * plain TypeError.
 */
#include "glue/convert.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <utility>

namespace kavro::py {

[[noreturn]] void refuse(PyObject* value, std::string_view target) {
  raise(PyExc_TypeError,
        fmt::format("'{}' object cannot be converted to '{}'", type_qualname(value), target));
}

std::string Convert<std::string>::from(PyObject* value) {
  if (!PyUnicode_Check(value)) refuse(value, "PyString");
  return std::string(utf8(value));
}

FilePath Convert<FilePath>::from(PyObject* value) {
  std::string path = Convert<std::string>::from(value);
  // A ValueError is not a TypeError, so it reaches the caller without the argument name.
  if (path.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte");
  return FilePath{std::move(path)};
}

std::int64_t Convert<std::int64_t>::from(PyObject* value) {
  const long long out = PyLong_AsLongLong(value);
  // -1 is both a valid value and the error mark, so only a pending error tells them apart. The
  // unsigned and float conversions need the same double check.
  if (out == -1 && PyErr_Occurred()) throw_error_set();
  return out;
}

std::int32_t Convert<std::int32_t>::from(PyObject* value) {
  const std::int64_t wide = Convert<std::int64_t>::from(value);
  // 2147483647 passes and 2147483648 is refused, where a bare cast would wrap.
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::int32_t>(wide);
}

std::uint64_t Convert<std::uint64_t>::from(PyObject* value) {
  // PyLong_AsUnsignedLongLong accepts only int objects, so __index__ is applied first to admit
  // other integer types. Negative numbers raise OverflowError.
  Ref index = check(PyNumber_Index(value));
  const unsigned long long out = PyLong_AsUnsignedLongLong(index.get());
  if (out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_error_set();
  return out;
}

double Convert<double>::from(PyObject* value) {
  const double out = PyFloat_AsDouble(value);
  if (out == -1.0 && PyErr_Occurred()) throw_error_set();
  return out;
}

bool Convert<bool>::from(PyObject* value) {
  if (PyBool_Check(value)) return value == Py_True;
  // NumPy's boolean scalar ("numpy.bool_", called "numpy.bool" from NumPy 2 on), matched by name
  // so that the module does not depend on NumPy.
  const char* name = Py_TYPE(value)->tp_name;
  if (std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0) {
    const int truth = PyObject_IsTrue(value);
    check_status(truth);
    return truth != 0;
  }
  refuse(value, "PyBool");
}

namespace detail {
Py_ssize_t sequence_size(PyObject* value) {
  // A str passes PySequence_Check, so without this earlier test "abc" would become a list of three
  // items.
  if (PyUnicode_Check(value)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(value)) refuse(value, "Sequence");
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) throw_error_set();
  return size;
}
}  // namespace detail

[[noreturn]] void rethrow_for_argument(std::string_view name) {
  // PyErr_ExceptionMatches may be called only with an error pending, so that is tested first.
  if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_TypeError)) throw_error_set();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes value a real exception instance, which reading its text and its cause relies
  // on.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref old_type = Ref::steal(type), old_value = Ref::steal(value), old_tb = Ref::steal(traceback);
  if (old_type.get() != PyExc_TypeError) {
    // A subclass of TypeError is not a refusal of ours: it passes unchanged.
    PyErr_Restore(old_type.release(), old_value.release(), old_tb.release());
    throw_error_set();
  }
  Ref renamed = check(PyObject_CallOneArg(
      PyExc_TypeError, to_str(fmt::format("argument '{}': {}", name, str_of(old_value.get()))).get()));
  if (PyObject* cause = PyException_GetCause(old_value.get())) {
    PyException_SetCause(renamed.get(), cause);  // steals the reference GetCause returned
  }
  PyErr_SetObject(PyExc_TypeError, renamed.get());
  throw_error_set();
}

Ref Convert<std::string>::to(const std::string& value) {
  return to_str(value);
}
Ref Convert<std::int64_t>::to(std::int64_t value) {
  return check(PyLong_FromLongLong(value));
}
Ref Convert<std::int32_t>::to(std::int32_t value) {
  return check(PyLong_FromLong(value));
}
Ref Convert<std::uint64_t>::to(std::uint64_t value) {
  return check(PyLong_FromUnsignedLongLong(value));
}
Ref Convert<double>::to(double value) {
  return check(PyFloat_FromDouble(value));
}

}  // namespace kavro::py

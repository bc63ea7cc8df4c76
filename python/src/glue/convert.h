#pragma once
// Conversions between Python values and native ones, one Convert<T> per kind.
//
// Convert<T>::to(value) makes a new Python object (new reference) from a native value.
// Convert<T>::from(value) returns the native value or throws ErrorAlreadySet with the refusal set:
// a TypeError "'<type qualname>' object cannot be converted to '<target>'" for a value of another
// kind, or the interpreter's own error (TypeError, OverflowError) for integers and floats.
// convert_argument() adds the parameter's (or attribute's) name: only an exact TypeError becomes
// "argument '<name>': <reason>", keeping the refusal's __cause__; anything else passes unchanged.
//
// Enumeration and model classes add their own Convert specialisations (enum_class.h, model.h).

#include "glue/error.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kavro::py {

template <typename T>
struct Convert;

// Raises the standard refusal for `value` and the target class name.
[[noreturn]] void refuse(PyObject* value, std::string_view target);

template <>
struct Convert<std::string> {
  static std::string from(PyObject* value);
  static Ref to(const std::string& value);
};
// A file path given as str: like std::string, but a NUL byte, which would silently cut the path
// short at the operating system, is refused with Python's ValueError "embedded null byte".
struct FilePath {
  std::string value;
};
template <>
struct Convert<FilePath> {
  static FilePath from(PyObject* value);
};
template <>
struct Convert<std::int64_t> {
  static std::int64_t from(PyObject* value);
  static Ref to(std::int64_t value);
};
template <>
struct Convert<std::int32_t> {
  static std::int32_t from(PyObject* value);
  static Ref to(std::int32_t value);
};
template <>
struct Convert<std::uint64_t> {
  static std::uint64_t from(PyObject* value);
  static Ref to(std::uint64_t value);
};
// Other integer widths: checked against their range after the 64-bit conversion.
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t> && !std::same_as<I, std::int32_t> &&
           !std::same_as<I, std::uint64_t>)
struct Convert<I> {
  static I from(PyObject* value) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) == sizeof(std::uint64_t)) {
      return static_cast<I>(Convert<std::uint64_t>::from(value));
    } else if constexpr (std::is_signed_v<I> && sizeof(I) == sizeof(std::int64_t)) {
      return static_cast<I>(Convert<std::int64_t>::from(value));
    } else {
      const std::int64_t wide = Convert<std::int64_t>::from(value);
      if (wide < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          wide > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
      }
      return static_cast<I>(wide);
    }
  }
  static Ref to(I value) {
    if constexpr (std::is_unsigned_v<I>) {
      return Convert<std::uint64_t>::to(static_cast<std::uint64_t>(value));
    } else {
      return Convert<std::int64_t>::to(static_cast<std::int64_t>(value));
    }
  }
};

template <>
struct Convert<double> {
  static double from(PyObject* value);
  static Ref to(double value);
};
// True or False only (a NumPy boolean scalar too); 0, 1 and texts are refused.
template <>
struct Convert<bool> {
  static bool from(PyObject* value);
  static Ref to(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
};

template <typename T>
struct Convert<std::optional<T>> {
  static std::optional<T> from(PyObject* value) {
    if (value == Py_None) return std::nullopt;
    return Convert<T>::from(value);
  }
  static Ref to(const std::optional<T>& value) { return value ? Convert<T>::to(*value) : Ref::none(); }
};

namespace detail {
// Checks that `value` is a sequence other than str and returns its length.
Py_ssize_t sequence_size(PyObject* value);
}  // namespace detail

// Any sequence except str (list, tuple ...); items converted in order.
template <typename T>
struct Convert<std::vector<T>> {
  static std::vector<T> from(PyObject* value) {
    const Py_ssize_t size = detail::sequence_size(value);
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      Ref item = check(PySequence_GetItem(value, i));
      out.push_back(Convert<T>::from(item.get()));
    }
    return out;
  }
  // A new list of new objects, in order.
  static Ref to(const std::vector<T>& values) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Convert<T>::to(values[i]).release());
    }
    return list;
  }
};

// Rewrites a pending exact TypeError as "argument '<name>': <message>" (cause kept) and throws.
[[noreturn]] void rethrow_for_argument(std::string_view name);

template <typename T>
T convert_argument(std::string_view name, PyObject* value) {
  try {
    return Convert<T>::from(value);
  } catch (const ErrorAlreadySet&) {
    rethrow_for_argument(name);
  }
}

template <typename T>
Ref to_python(const T& value) {
  return Convert<T>::to(value);
}

}  // namespace kavro::py

#pragma once
// The argument binder: every parameter of a method or constructor of this module may be given by
// position or by keyword; the first `required` parameters are required, the others default to
// None (None and leaving an argument out are the same thing).
//
// Call-shape faults raise TypeError in CPython's own words, prefixed by the callable's qualified
// name and "()": "Stock.place_order() missing 1 required positional argument: 'account'".
// A refused argument raises TypeError "argument '<name>': <reason>"; a value outside an integer's
// range raises the interpreter's OverflowError unchanged.

#include "glue/convert.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro::py {

struct Signature {
  std::string_view qualname;  // "Stock.place_order", "Order.__new__"
  std::span<const std::string_view> params;
  std::size_t required;
};

// "(a, b=None)", or "($self, a, b=None)" for an instance method: the form that __text_signature__
// and inspect.signature read.
std::string text_signature(const Signature& sig, bool with_self);

class Args {
 public:
  static constexpr std::size_t kMaxParams = 16;

  explicit Args(const Signature& sig) : sig_(&sig) {}

  // The object given for parameter i (borrowed), or nullptr when it was left out.
  PyObject* operator[](std::size_t i) const { return values_[i]; }
  // True when parameter i was given and is not None.
  bool present(std::size_t i) const { return values_[i] != nullptr && values_[i] != Py_None; }

  // A required parameter, converted; None is refused like any other wrong type.
  template <typename T>
  T get(std::size_t i) const {
    return convert_argument<T>(sig_->params[i], values_[i] != nullptr ? values_[i] : Py_None);
  }
  // An optional parameter: nullopt when left out or None.
  template <typename T>
  std::optional<T> opt(std::size_t i) const {
    if (!present(i)) return std::nullopt;
    return convert_argument<T>(sig_->params[i], values_[i]);
  }
  // Any object, None included (a callback); a new reference.
  Ref object(std::size_t i) const { return Ref::borrow(values_[i] != nullptr ? values_[i] : Py_None); }

 private:
  friend Args bind(const Signature&, PyObject* const*, Py_ssize_t, PyObject*);
  friend Args bind(const Signature&, PyObject*, PyObject*);
  const Signature* sig_;
  std::array<PyObject*, kMaxParams> values_{};
};

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS): positional args, then the values of kwnames.
Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Tuple and dict form (tp_new); either may be nullptr.
Args bind(const Signature& sig, PyObject* args, PyObject* kwargs);

}  // namespace kavro::py

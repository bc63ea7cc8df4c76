/*
 * Matches the arguments of a Python call to the parameters of a Signature and words the errors for
 * calls of the wrong shape. Both bind forms take the same path: check the signature, place the
 * positional arguments, place each keyword through place_keyword, then let finish look for a
 * surplus or a gap. They share one convention, that a null slot means "not given", which is how
 * duplicates and missing arguments are found. The slots hold borrowed references, so an Args must
 * not outlive the call's arguments.
 */
#include "glue/args.h"

#include <fmt/format.h>

namespace kavro::py {

std::string text_signature(const Signature& sig, bool with_self) {
  std::string out = with_self ? "($self" : "(";
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (i != 0 || with_self) out += ", ";
    out += sig.params[i];
    if (i >= sig.required) out += "=None";
  }
  out += ')';
  return out;
}

namespace {

[[noreturn]] void shape_error(const Signature& sig, std::string_view what) {
  raise(PyExc_TypeError, fmt::format("{}() {}", sig.qualname, what));
}

[[noreturn]] void too_many_positional(const Signature& sig, std::size_t given) {
  const std::size_t total = sig.params.size();
  // A signature with 2 required parameters of 3, called with 4, reads "takes from 2 to 3
  // positional arguments but 4 were given".
  std::string takes = sig.required == total
                          ? fmt::format("{} positional argument{}", total, total == 1 ? "" : "s")
                          : fmt::format("from {} to {} positional arguments", sig.required, total);
  shape_error(sig, fmt::format("takes {} but {} {} given", takes, given, given == 1 ? "was" : "were"));
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c' (CPython's list of missing names).
[[noreturn]] void missing(const Signature& sig, const std::array<PyObject*, Args::kMaxParams>& values) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (values[i] == nullptr) names.push_back(sig.params[i]);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) list += ',';
      list += i + 1 == names.size() ? " and " : " ";
    }
    list += fmt::format("'{}'", names[i]);
  }
  shape_error(sig, fmt::format("missing {} required positional argument{}: {}", names.size(),
                               names.size() == 1 ? "" : "s", list));
}

void place_keyword(const Signature& sig, std::array<PyObject*, Args::kMaxParams>& values, PyObject* key,
                   PyObject* value) {
  if (!PyUnicode_Check(key)) shape_error(sig, "keywords must be strings");
  const std::string_view name = utf8(key);
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i] != name) continue;
    // An explicit None also fills the slot, so giving None by position and again by keyword is a
    // duplicate.
    if (values[i] != nullptr) shape_error(sig, fmt::format("got multiple values for argument '{}'", name));
    values[i] = value;
    return;
  }
  shape_error(sig, fmt::format("got an unexpected keyword argument '{}'", name));
}

// Positional arguments are placed first; like CPython, keyword faults are reported before a
// surplus of positional arguments, and missing arguments last.
void finish(const Signature& sig, std::array<PyObject*, Args::kMaxParams>& values, std::size_t nargs) {
  if (nargs > sig.params.size()) too_many_positional(sig, nargs);
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (values[i] == nullptr) missing(sig, values);
  }
}

void check_capacity(const Signature& sig) {
  // Runs before any slot is written, since the placing loops are bounded by params.size() and not
  // by the array's 16 slots. A bad signature is a mistake in the module, hence Fault and not
  // TypeError.
  if (sig.params.size() > Args::kMaxParams || sig.required > sig.params.size()) {
    throw Fault(fmt::format("bad parameter list for {}", sig.qualname));
  }
}

}  // namespace

Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  check_capacity(sig);
  Args out(sig);
  const auto positional = static_cast<std::size_t>(nargs);
  // Surplus arguments are not stored; finish sees them through the full count.
  for (std::size_t i = 0; i < positional && i < sig.params.size(); ++i) out.values_[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
      // Keyword values follow the positional ones in the same array: with nargs 1, the first
      // keyword's value is args[1].
      place_keyword(sig, out.values_, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]);
    }
  }
  finish(sig, out.values_, positional);
  return out;
}

Args bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
  check_capacity(sig);
  Args out(sig);
  const std::size_t positional = args != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  for (std::size_t i = 0; i < positional && i < sig.params.size(); ++i) {
    out.values_[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  }
  if (kwargs != nullptr) {
    // PyDict_Next needs the position to start at 0 and hands out borrowed references.
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(sig, out.values_, key, value);
  }
  finish(sig, out.values_, positional);
  return out;
}

}  // namespace kavro::py

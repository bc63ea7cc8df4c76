#pragma once
// An owning (strong) reference to a Python object. Every operation on it needs the interpreter
// lock, destruction included; a Ref that outlives the lock must be emptied with release() or
// reset() while the lock is still held.

#include "glue/python.h"

#include <utility>

namespace kavro::py {

class Ref {
 public:
  Ref() = default;
  // Takes over a reference that the caller owns (the result of a "new reference" API call).
  static Ref steal(PyObject* object) { return Ref(object); }
  // Adds a reference of its own to an object that someone else owns.
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }
  static Ref none() { return borrow(Py_None); }

  Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(const Ref& other) {
    Ref copy(other);
    swap(copy);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller (e.g. as the return value of a slot).
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
  void reset() { Ref().swap(*this); }
  void swap(Ref& other) noexcept { std::swap(object_, other.object_); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace kavro::py

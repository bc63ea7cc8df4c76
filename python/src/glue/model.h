#pragma once
// The model-object template: a Python object that owns one record of the core by value.
//
// The object holds the record and a borrow flag: the number of readers in progress, or -1 while a
// write replaces a value. A read that meets a write raises RuntimeError "Already mutably
// borrowed"; a write that meets a read or write raises RuntimeError "Already borrowed". Every
// access happens under the interpreter lock, so the flag needs no atomics; the flag exists to
// refuse re-entrant overlap (Python code run while a borrow is held).
//
// A record type R becomes a Python class by specialising ModelClass<R> with
//   static const TypeDef& def();
// whose TypeDef uses basicsize sizeof(ModelObject<R>) and dealloc &model_dealloc<R> (model_def()
// fills both). Its attributes are getters and setters made from member pointers:
//   attribute<R, &R::field>("field", "doc")            read-only
//   attribute<R, &R::field, kSettable>("field", "doc")  read-write; deleting raises AttributeError
// Reads convert the field with Convert<T>::to under a shared borrow (a nested record or an
// enumeration member becomes a new object holding a copy, a list a new list of new objects);
// writes convert the value first (a refused value leaves the object unchanged) and then take the
// exclusive borrow to replace the field.

#include "glue/type.h"

#include <concepts>
#include <new>
#include <utility>

namespace kavro::py {

template <typename R>
struct ModelObject {
  PyObject_HEAD R record;
  Py_ssize_t borrow;  // > 0: readers; -1: one writer
};

// Holds a shared borrow for its scope.
class SharedBorrow {
 public:
  explicit SharedBorrow(Py_ssize_t& flag) : flag_(flag) {
    if (flag_ < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
    ++flag_;
  }
  ~SharedBorrow() { --flag_; }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  Py_ssize_t& flag_;
};

// Holds the exclusive borrow for its scope.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(Py_ssize_t& flag) : flag_(flag) {
    if (flag_ != 0) raise(PyExc_RuntimeError, "Already borrowed");
    flag_ = -1;
  }
  ~ExclusiveBorrow() { flag_ = 0; }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  Py_ssize_t& flag_;
};

template <typename R>
struct ModelClass;

template <typename R>
concept PyModel = requires {
  { ModelClass<R>::def() } -> std::same_as<const TypeDef&>;
};

template <PyModel R>
PyTypeObject* model_type() {
  return type_object(ModelClass<R>::def());
}

template <typename R>
ModelObject<R>* as_model(PyObject* self) {
  return reinterpret_cast<ModelObject<R>*>(self);
}

template <typename R>
void model_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_model<R>(self)->record.~R();
  type->tp_free(self);
  Py_DECREF(type);
}

// Allocates an object of `type` (R's class or a subclass) that takes `record` over.
template <typename R>
Ref adopt_record(PyTypeObject* type, R&& record) {
  Ref object = check(type->tp_alloc(type, 0));
  auto* model = as_model<R>(object.get());
  new (&model->record) R(std::move(record));
  model->borrow = 0;
  return object;
}

namespace detail {
// The internal faults of wrapping: the class could not be made (Fault), or the instance not
// allocated (AllocationFault).
[[noreturn]] void fail_type_creation(std::string_view class_name);
[[noreturn]] void fail_allocation();
}  // namespace detail

// A new object of R's class owning `record`. Failures are internal faults (Fault), never a plain
// Python error: the class that cannot be made prints the interpreter's error and faults with
// "An error occurred while initializing class <name>"; a failed allocation faults with the
// interpreter's error text.
template <PyModel R>
Ref new_model(R record) {
  PyTypeObject* type = nullptr;
  try {
    type = model_type<R>();
  } catch (const ErrorAlreadySet&) {
    detail::fail_type_creation(ModelClass<R>::def().name);
  }
  try {
    return adopt_record<R>(type, std::move(record));
  } catch (const ErrorAlreadySet&) {
    detail::fail_allocation();
  }
}

// A copy of the record held by `value` when it is an object of R's class (under a shared borrow);
// otherwise the standard refusal naming R's class. to() wraps a copy.
template <PyModel R>
struct Convert<R> {
  static R from(PyObject* value) {
    if (!PyObject_TypeCheck(value, model_type<R>())) refuse(value, ModelClass<R>::def().name);
    auto* model = as_model<R>(value);
    SharedBorrow borrow(model->borrow);
    return model->record;
  }
  static Ref to(const R& record) { return new_model<R>(R(record)); }
};

// Runs `read` with a shared borrow of the record of `self`.
template <typename R, typename Read>
decltype(auto) with_record(PyObject* self, Read&& read) {
  auto* model = as_model<R>(self);
  SharedBorrow borrow(model->borrow);
  return read(std::as_const(model->record));
}

namespace detail {
template <typename M>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
}  // namespace detail

enum AttributeAccess { kReadOnly, kSettable };

template <auto Member>
PyObject* get_member(PyObject* self, void*) {
  using Info = detail::MemberOf<decltype(Member)>;
  return boundary([&] {
    return with_record<typename Info::Record>(self,
                                              [](const auto& record) { return to_python(record.*Member); });
  });
}

// `closure` is the attribute's name (const char*), used in the refusal text.
template <auto Member>
int set_member(PyObject* self, PyObject* value, void* closure) {
  using Info = detail::MemberOf<decltype(Member)>;
  return boundary_int([&] {
    if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
    auto converted = convert_argument<typename Info::Type>(static_cast<const char*>(closure), value);
    auto* model = as_model<typename Info::Record>(self);
    ExclusiveBorrow borrow(model->borrow);
    model->record.*Member = std::move(converted);
  });
}

// One attribute entry of a model class; `name` and `doc` must be NUL-terminated constants.
template <auto Member, AttributeAccess Access = kReadOnly>
constexpr PyGetSetDef attribute(const char* name, const char* doc = nullptr) {
  return PyGetSetDef{name, &get_member<Member>, Access == kSettable ? &set_member<Member> : nullptr, doc,
                     const_cast<char*>(name)};
}

// A TypeDef for a model class; the caller adds attributes, repr/str and a constructor.
template <typename R>
constexpr TypeDef model_def(std::string_view name) {
  return TypeDef{.name = name, .basicsize = sizeof(ModelObject<R>), .dealloc = &model_dealloc<R>};
}

}  // namespace kavro::py

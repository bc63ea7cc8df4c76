/*
 * Manages the lifetime of operation objects, each of which holds one counted reference to the
 * shared SDK: creation puts the reference in place, deallocation gives it up.
 */
#include "shared_sdk.h"

#include <new>
#include <utility>

namespace kavro::py {

namespace {

void operation_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto& sdk = reinterpret_cast<OperationObject*>(self)->sdk;
  // Releasing first leaves an empty pointer, so the destructor below has no SDK to tear down while
  // the interpreter lock is held.
  release_sdk(sdk);
  sdk.~shared_ptr();
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace

void release_sdk(std::shared_ptr<SharedSdk>& sdk) {
  std::shared_ptr<SharedSdk> released = std::move(sdk);
  // Every copy is made and dropped with the interpreter lock held, so the count is exact here.
  if (released.use_count() != 1 || interpreter_finalizing()) return;
  without_gil_in_dealloc([&] { released.reset(); });
}

TypeDef operation_def(std::string_view name, std::string_view doc, std::span<const Method> methods) {
  return TypeDef{.name = name,
                 .doc = doc,
                 .basicsize = sizeof(OperationObject),
                 .dealloc = &operation_dealloc,
                 .methods = methods};
}

Ref new_operation_object(const TypeDef& def, std::shared_ptr<SharedSdk> sdk) {
  PyTypeObject* type = type_object(def);
  Ref object = check(type->tp_alloc(type, 0));
  // The allocated memory holds no constructed shared_ptr, so it is built in place.
  new (&reinterpret_cast<OperationObject*>(object.get())->sdk) std::shared_ptr<SharedSdk>(std::move(sdk));
  return object;
}

}  // namespace kavro::py

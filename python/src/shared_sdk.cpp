#include "shared_sdk.h"

#include <new>

namespace kavro::py {

namespace {

void operation_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // The last reference releases the KavroSdk, which closes its gateway connection.
  reinterpret_cast<OperationObject*>(self)->sdk.~shared_ptr();
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace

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
  new (&reinterpret_cast<OperationObject*>(object.get())->sdk) std::shared_ptr<SharedSdk>(std::move(sdk));
  return object;
}

}  // namespace kavro::py

/*
 * Both helpers turn the pending Python error into a C++ fault and leave the interpreter's error
 * indicator clear, so set_panic later finds no earlier exception to chain.
 */
#include "glue/model.h"

#include <fmt/format.h>

namespace kavro::py::detail {

[[noreturn]] void fail_type_creation(std::string_view class_name) {
  PyErr_Print();
  throw Fault(fmt::format("An error occurred while initializing class {}", class_name));
}

[[noreturn]] void fail_allocation() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may be null or a bare argument; normalising makes it an instance, which the
  // text below needs.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref type_ref = Ref::steal(type), value_ref = Ref::steal(value), tb_ref = Ref::steal(traceback);
  std::string text = value_ref
                         ? fmt::format("{}: {}", type_qualname(value_ref.get()), str_of(value_ref.get()))
                         : std::string("allocation failed");
  throw AllocationFault(text);
}

}  // namespace kavro::py::detail

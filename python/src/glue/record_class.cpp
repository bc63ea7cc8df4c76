/*
 * Decodes a record's text as strict UTF-8 into an owned str; malformed bytes take the same failure
 * path as exhausted memory.
 */
#include "glue/record_class.h"

#include "glue/model.h"

namespace kavro::py::detail {

Ref text_form_str(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (str == nullptr) fail_allocation();
  return Ref::steal(str);
}

}  // namespace kavro::py::detail

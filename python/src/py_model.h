#pragma once
// Wrapping the core's records into Python objects: one mechanism for every result class.
//
// new_py_model(record) moves the record into a new object of its Python class (the class is made
// on first use) and returns the new reference; new_py_model_list(records) makes a new list of such
// objects in the records' order (an empty list for no records). The caller holds the interpreter
// lock. Neither returns a Python error: a class that cannot be made or an object that cannot be
// allocated is an internal fault (kavro::py::Fault), which the boundary raises as PanicException.
//
// A record joins by declaring its class (glue/record_class.h): ModelClass<R>.

#include "glue/record_class.h"

#include <utility>
#include <vector>

namespace kavro::py {

template <PyModel R>
Ref new_py_model(R record) {
  return new_model<R>(std::move(record));
}

template <PyModel R>
Ref new_py_model_list(std::vector<R> records) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(records.size()));
  if (list == nullptr) detail::fail_allocation();
  Ref out = Ref::steal(list);
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), new_model<R>(std::move(records[i])).release());
  }
  return out;
}

}  // namespace kavro::py

// Module initialisation of _kavro_oqa (single-phase).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "kavro/constants.h"

namespace {

PyObject* version(PyObject*, PyObject*) {
  return PyUnicode_FromStringAndSize(kavro::kVersion.data(), static_cast<Py_ssize_t>(kavro::kVersion.size()));
}

PyMethodDef kMethods[] = {
    {"version", version, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_kavro_oqa", nullptr, -1, kMethods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__kavro_oqa() { return PyModule_Create(&kModule); }

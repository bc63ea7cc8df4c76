#pragma once
// The one include of the interpreter's headers for this module: Python.h must come before any
// standard header, and every file must see PY_SSIZE_T_CLEAN.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

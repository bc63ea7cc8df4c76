#pragma once
// Type objects from constant tables.
//
// A class is described once by a constant TypeDef and its type object is made the first time
// type_object(def) is called, then reused for the rest of the process (type objects are never
// freed). Everything the interpreter needs to own (the qualified name, the method table, the
// documentation texts) is copied into storage that lives as long as the type.
//
// The class documentation follows one rule: a class with a constructor signature gets
// "<name><signature>\n--\n\n<doc>", which the interpreter splits into __text_signature__ and
// __doc__; a class without one gets its doc text as it stands, and a class whose text is empty
// gets no documentation at all (__doc__ is None).
//
// Defaults the tables do not have to repeat: a class without a constructor raises TypeError
// "No constructor defined" when called; classes are immutable and cannot be subclassed unless
// their flags include Py_TPFLAGS_BASETYPE; a class that defines comparison without a hash is
// unhashable.

#include "glue/args.h"

#include <span>
#include <string_view>

namespace kavro::py {

inline constexpr std::string_view kModuleName = "_kavro_oqa";

// A method bound with the argument binder. `function` is usually fastcall<kSig, body> (below).
struct Method {
  const Signature* signature;  // its last dotted part is the method's name
  _PyCFunctionFastWithKeywords function;
  std::string_view doc = {};  // text after the signature line; may be empty
  bool is_static = false;     // static methods have no $self
};

struct TypeDef {
  std::string_view name;                   // bare class name
  std::string_view doc = {};               // class doc text (usually empty)
  const Signature* constructor = nullptr;  // its parameter list is the text signature
  Py_ssize_t basicsize = sizeof(PyObject);
  unsigned long flags = Py_TPFLAGS_DEFAULT;  // Py_TPFLAGS_BASETYPE for a subclassable class
  newfunc construct = nullptr;               // nullptr: "No constructor defined"
  destructor dealloc = nullptr;              // nullptr: frees the object, drops the type
  reprfunc repr = nullptr;
  reprfunc str = nullptr;
  richcmpfunc richcompare = nullptr;
  std::span<const PyGetSetDef> attributes = {};  // without the terminating entry
  std::span<const Method> methods = {};
  std::span<const PyType_Slot> extra_slots = {};  // anything else (GC support, number slots)
  // Runs once, right after the type object is made (class attributes); throws on failure.
  void (*after_create)(PyTypeObject*, const void* context) = nullptr;
  const void* context = nullptr;
};

// The type object of `def`, made on first use (GIL held). Throws ErrorAlreadySet on failure.
PyTypeObject* type_object(const TypeDef& def);

// The class documentation text of `def` as the type receives it; throws ValueError
// "class doc cannot contain nul bytes" for a text with a NUL character.
std::string class_doc(const TypeDef& def);

// The tp_new of classes without a constructor.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*);

// The default tp_dealloc: frees the object and drops the reference to its heap type.
void plain_dealloc(PyObject* self);

// A METH_FASTCALL | METH_KEYWORDS trampoline: binds the call with Sig and runs Body at the
// boundary. Body is `Ref body(PyObject* self, const Args& args)`.
template <const Signature& Sig, Ref (*Body)(PyObject*, const Args&)>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] { return Body(self, bind(Sig, args, nargs, kwnames)); });
}

// A tp_new trampoline: binds the call with Sig and runs Body, which makes the object of `type`.
template <const Signature& Sig, Ref (*Body)(PyTypeObject*, const Args&)>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary([&] { return Body(type, bind(Sig, args, kwargs)); });
}

}  // namespace kavro::py

/*
 * Builds Python heap types from constant TypeDef tables and caches them for the process. A lookup
 * in type_object that misses runs create, which copies names, docs and tables into a TypeStorage,
 * turns them into slots and hands these to the interpreter. The finished type keeps raw pointers
 * into that storage, so the storage is deliberately leaked once the type exists. The GIL must be
 * held throughout, as it alone guards the cache.
 */
#include "glue/type.h"

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavro::py {

namespace {

// What a type object points into for the rest of the process. Guarded by the GIL.
struct TypeStorage {
  std::string qualified_name;
  std::string doc;
  // A deque leaves earlier strings in place as more are appended, so the c_str pointers in methods
  // stay valid; a growing vector would move short strings along with their inline buffers.
  std::deque<std::string> texts;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> attributes;
  std::vector<PyType_Slot> slots;
};

// Keyed by the TypeDef's address, not its name: a definition must stay alive and in place, and a
// copy of it would get a second type.
std::unordered_map<const TypeDef*, PyTypeObject*>& created_types() {
  static auto* types = new std::unordered_map<const TypeDef*, PyTypeObject*>();
  return *types;
}

// "CoreSDK.login" gives "login"; a name without a dot comes back whole.
std::string_view last_part(std::string_view qualname) {
  const auto dot = qualname.rfind('.');
  return dot == std::string_view::npos ? qualname : qualname.substr(dot + 1);
}

PyTypeObject* create(const TypeDef& def) {
  auto storage = std::make_unique<TypeStorage>();
  storage->qualified_name = fmt::format("{}.{}", kModuleName, def.name);
  storage->doc = class_doc(def);

  for (const Method& m : def.methods) {
    const std::string_view name = last_part(m.signature->qualname);
    const std::string& method_name = storage->texts.emplace_back(name);
    const std::string& doc = storage->texts.emplace_back(
        fmt::format("{}{}\n--\n\n{}", name, text_signature(*m.signature, !m.is_static), m.doc));
    int flags = METH_FASTCALL | METH_KEYWORDS;
    if (m.is_static) flags |= METH_STATIC;
    storage->methods.push_back(PyMethodDef{
        method_name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.function)), flags,
        doc.c_str()});
  }
  storage->methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  storage->attributes.assign(def.attributes.begin(), def.attributes.end());
  storage->attributes.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  auto& slots = storage->slots;
  auto add = [&slots](int slot, auto* pointer) {
    if (pointer != nullptr) slots.push_back(PyType_Slot{slot, (void*)pointer});
  };
  // Set even without a constructor, since the type would otherwise inherit object's tp_new and
  // become callable.
  add(Py_tp_new, def.construct != nullptr ? def.construct : &no_constructor);
  add(Py_tp_dealloc, def.dealloc != nullptr ? def.dealloc : &plain_dealloc);
  add(Py_tp_repr, def.repr);
  add(Py_tp_str, def.str);
  add(Py_tp_richcompare, def.richcompare);
  if (!storage->doc.empty()) add(Py_tp_doc, storage->doc.c_str());
  // The terminating entry is already in the table, so a size of 1 means there are no methods.
  if (storage->methods.size() > 1) add(Py_tp_methods, storage->methods.data());
  if (storage->attributes.size() > 1) add(Py_tp_getset, storage->attributes.data());
  slots.insert(slots.end(), def.extra_slots.begin(), def.extra_slots.end());
  slots.push_back(PyType_Slot{0, nullptr});

  PyType_Spec spec{storage->qualified_name.c_str(), static_cast<int>(def.basicsize), 0,
                   static_cast<unsigned int>(def.flags | Py_TPFLAGS_IMMUTABLETYPE), slots.data()};
  PyObject* made = PyType_FromSpec(&spec);
  // Short of memory, the interpreter's type creation may fail without setting an exception.
  if (made == nullptr && !PyErr_Occurred()) PyErr_NoMemory();
  Ref type = check(made);
  // The type points into the storage from here on; even a type dropped after a failure below may
  // live on until a collection, so the storage is never freed.
  storage.release();
  auto* type_object = reinterpret_cast<PyTypeObject*>(type.get());
  // If this throws, the Ref drops the type and nothing has been cached, so the next type_object
  // call builds it afresh.
  if (def.after_create != nullptr) def.after_create(type_object, def.context);
  return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace

std::string class_doc(const TypeDef& def) {
  std::string doc = def.constructor != nullptr ? fmt::format("{}{}\n--\n\n{}", def.name,
                                                             text_signature(*def.constructor, false), def.doc)
                                               : std::string(def.doc);
  // The interpreter reads the doc as a C string, which would end at the first NUL.
  if (doc.find('\0') != std::string::npos) raise(PyExc_ValueError, "class doc cannot contain nul bytes");
  return doc;
}

PyTypeObject* type_object(const TypeDef& def) {
  auto& types = created_types();
  if (auto it = types.find(&def); it != types.end()) return it->second;
  PyTypeObject* type = create(def);
  types.emplace(&def, type);
  return type;
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

// The type is read before the free because self is gone afterwards, and released last because
// tp_free is reached through it.
void plain_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace kavro::py

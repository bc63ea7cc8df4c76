/*
 * Builds Python classes for native enumerations, whose members are small objects holding a pointer
 * to their EnumClassInfo and a position in its name list. def_of makes one TypeDef per info, and
 * add_members then fills the new class with its members. The position is the member's whole
 * identity: repr, int() and comparison all work from it. The info is referenced and not copied, so
 * it must outlive the class and its members.
 */
#include "glue/enum_class.h"

#include "glue/type.h"

#include <fmt/format.h>

#include <memory>
#include <unordered_map>

namespace kavro::py {

namespace {

struct EnumObject {
  PyObject_HEAD const EnumClassInfo* spec;
  std::size_t position;
};

EnumObject* as_enum(PyObject* self) {
  return reinterpret_cast<EnumObject*>(self);
}

PyObject* enum_repr(PyObject* self) {
  return boundary([&] {
    const EnumObject* e = as_enum(self);
    return to_str(fmt::format("{}.{}", e->spec->name, e->spec->member_names[e->position]));
  });
}

PyObject* enum_int(PyObject* self) {
  return boundary([&] { return check(PyLong_FromSize_t(as_enum(self)->position)); });
}

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  const std::size_t position = as_enum(self)->position;
  bool equal = false;
  if (PyObject_TypeCheck(other, Py_TYPE(self))) {
    equal = as_enum(other)->position == position;
  } else {
    // Integers compare by position, so the member at position 1 equals 1. A negative number equals
    // no member.
    const long long number = PyLong_AsLongLong(other);
    if (number == -1 && PyErr_Occurred()) {
      // Not an integer, or one outside 64 bits: not ours to compare.
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    equal = number >= 0 && static_cast<unsigned long long>(number) == position;
  }
  // Inverts the answer for !=: equal values give true == false, hence False.
  return Py_NewRef(equal == (op == Py_EQ) ? Py_True : Py_False);
}

PyType_Slot kEnumSlots[] = {{Py_nb_int, reinterpret_cast<void*>(&enum_int)}};

Ref make_member(PyTypeObject* type, const EnumClassInfo& spec, std::size_t position) {
  // enum_repr indexes member_names without a check, so a bad position has to be stopped here.
  if (position >= spec.member_names.size())
    throw Fault(fmt::format("{} has no member at {}", spec.name, position));
  Ref object = check(type->tp_alloc(type, 0));
  auto* e = as_enum(object.get());
  e->spec = &spec;
  e->position = position;
  return object;
}

void add_members(PyTypeObject* type, const void* context) {
  const auto& spec = *static_cast<const EnumClassInfo*>(context);
  for (std::size_t i = 0; i < spec.member_names.size(); ++i) {
    Ref member = make_member(type, spec, i);
    Ref key = to_str(spec.member_names[i]);
    check_status(PyDict_SetItem(type->tp_dict, key.get(), member.get()));
  }
  // Writing to tp_dict directly bypasses the type's attribute cache, which must be invalidated
  // afterwards.
  PyType_Modified(type);
}

// One TypeDef per EnumClassInfo, made with the class and kept as long as it.
const TypeDef& def_of(const EnumClassInfo& spec) {
  // The map is never destroyed, so definitions stay valid during interpreter shutdown. Keys are
  // addresses: two infos with equal contents get separate classes.
  static auto* defs = new std::unordered_map<const EnumClassInfo*, std::unique_ptr<TypeDef>>();
  auto [it, inserted] = defs->try_emplace(&spec);
  if (inserted) {
    it->second = std::make_unique<TypeDef>(TypeDef{
        .name = spec.name,
        .doc = spec.doc,
        .basicsize = sizeof(EnumObject),
        .repr = &enum_repr,
        .richcompare = &enum_richcompare,
        .extra_slots = kEnumSlots,
        .after_create = &add_members,
        .context = &spec,
    });
  }
  return *it->second;
}

}  // namespace

namespace detail {

PyTypeObject* enum_type(const EnumClassInfo& spec) {
  return type_object(def_of(spec));
}

Ref new_enum_object(const EnumClassInfo& spec, std::size_t position) {
  // Makes a new object each time, so a returned member equals the class attribute under == but is
  // not the same object under "is".
  return make_member(enum_type(spec), spec, position);
}

bool enum_position(PyObject* value, const EnumClassInfo& spec, std::size_t& position) {
  // On a mismatch the caller's position is left untouched.
  if (!PyObject_TypeCheck(value, enum_type(spec))) return false;
  position = as_enum(value)->position;
  return true;
}

}  // namespace detail

}  // namespace kavro::py

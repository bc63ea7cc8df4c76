#pragma once
// The enumeration-class template, driven by the core's enumeration tables (vocabulary/enum_table.h):
// every tabled enumeration E is a Python class named by its table, with the table's doc and one
// class attribute per row in row order. An object holds one member by its position:
//   repr (and str, which falls back to it): "<Class>.<Member>";
//   int(): the position;
//   == and !=: against an object of the same class by position, or against anything that converts
//     to a signed 64-bit integer through the integer protocol (int, bool, __index__); any other
//     operand, and every ordering, gives NotImplemented;
//   no hash (a class with comparison and no hash is unhashable), no constructor, no subclasses.
// Class attributes are made once with the class; to_python() makes a new object every time.

#include "glue/convert.h"
#include "vocabulary/enum_table.h"

#include <cstddef>

namespace kavro::py {

namespace detail {
PyTypeObject* enum_type(const EnumClassInfo& info);
Ref new_enum_object(const EnumClassInfo& info, std::size_t position);
// The position held by `value` when it is an object of the class of `info` (subclasses included).
bool enum_position(PyObject* value, const EnumClassInfo& info, std::size_t& position);

// One address per enumeration: the class is keyed by it.
template <TabledEnum E>
inline constexpr EnumClassInfo kEnumInfo = enum_class_info<E>();
}  // namespace detail

// The class object of E (made on first use, with its members). Throws ErrorAlreadySet.
template <TabledEnum E>
PyTypeObject* enum_type() {
  return detail::enum_type(detail::kEnumInfo<E>);
}

// from(): an object of E's class (its member is copied); anything else is refused with the class
// name. to(): a new object holding the member (not the class attribute itself).
template <TabledEnum E>
struct Convert<E> {
  static E from(PyObject* value) {
    std::size_t pos = 0;
    if (!detail::enum_position(value, detail::kEnumInfo<E>, pos)) refuse(value, enum_name<E>());
    return kRows<E>[pos].member;
  }
  static Ref to(E member) { return detail::new_enum_object(detail::kEnumInfo<E>, position(member)); }
};

}  // namespace kavro::py

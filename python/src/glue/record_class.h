#pragma once
// Python classes of the core's records, made from their field tables (util/record.h).
//
// Each field is one attribute, named as the field, in table order (input fields, which hold what a
// record's values are worked out from, are none); its docstring is the field's doc; reading converts the
// field by its type (glue/convert.h: texts, integers, floats, booleans, optionals as None, enumeration
// members and nested records as new objects, lists as new lists). A settable class also accepts
// writes of every attribute (a refused value leaves the record unchanged; deleting raises
// AttributeError "can't delete attribute"); other attributes are read-only. A class with a text
// form shows the record's multi-line text form (util/text_form.h) as both repr and str.
//
// Declaring the class of a record is one line in the file that owns its Python side:
//   template <> struct kavro::py::ModelClass<BankRemain> : RecordClass<BankRemain> {};
//   template <> struct kavro::py::ModelClass<OrderResult> : RecordClass<OrderResult, {.settable = true}> {};
// A class with more (a constructor, a text of its own) writes def() itself on record_def<R, Options>().

#include "glue/model.h"
#include "util/record.h"
#include "util/text_form.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace kavro::py {

struct RecordOptions {
  bool text_form = true;  // repr and str give the multi-line text form
  bool settable = false;  // every attribute can also be written
};

namespace detail {

// A new str from a text form; failing to make it is an internal fault.
Ref text_form_str(const std::string& text);

template <util::Record R>
PyObject* record_repr(PyObject* self) {
  return boundary([&] {
    return text_form_str(with_record<R>(
        self, [](const R& record) { return util::multi_line(record, util::TextFlavor::Python); }));
  });
}

template <util::Record R>
inline constexpr std::size_t kAttributeCount = [] {
  std::size_t count = 0;
  util::for_each_field<R>([&](const auto& field, auto) {
    if (!std::remove_cvref_t<decltype(field)>::kInput) ++count;
  });
  return count;
}();

template <util::Record R>
struct AttributeTable {
  std::array<std::string, kAttributeCount<R>> names;
  std::array<std::string, kAttributeCount<R>> docs;
  std::array<PyGetSetDef, kAttributeCount<R>> entries;
};

// The attribute table of R's class, made once and kept as long as the class.
template <util::Record R, bool Settable>
std::span<const PyGetSetDef> record_attributes() {
  static const AttributeTable<R>* table = [] {
    auto* t = new AttributeTable<R>();
    std::size_t i = 0;
    util::for_each_field<R>([&](const auto& field, auto index) {
      if constexpr (!std::remove_cvref_t<decltype(field)>::kInput) {
        constexpr auto member = util::field_at<R, decltype(index)::value>().member;
        t->names[i] = std::string(field.name);
        t->docs[i] = std::string(field.doc);
        setter set = nullptr;
        if constexpr (Settable) set = &set_member<member>;
        t->entries[i] = PyGetSetDef{t->names[i].c_str(), &get_member<member>, set,
                                    t->docs[i].empty() ? nullptr : t->docs[i].c_str(),
                                    const_cast<char*>(t->names[i].c_str())};
        ++i;
      }
    });
    return t;
  }();
  return table->entries;
}

}  // namespace detail

// The TypeDef of R's class: its name from the record table, attributes from the field table, and
// the text form in repr and str when asked for. No constructor.
template <util::Record R, RecordOptions Options = RecordOptions{}>
TypeDef record_def() {
  TypeDef def = model_def<R>(util::kRecord<R>.name);
  def.attributes = detail::record_attributes<R, Options.settable>();
  if constexpr (Options.text_form) {
    def.repr = &detail::record_repr<R>;
    def.str = &detail::record_repr<R>;
  }
  return def;
}

template <util::Record R, RecordOptions Options = RecordOptions{}>
struct RecordClass {
  static const TypeDef& def() {
    static const TypeDef def = record_def<R, Options>();
    return def;
  }
};

}  // namespace kavro::py

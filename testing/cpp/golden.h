#pragma once
// The golden gateway messages in testing/messages/<family>/<record>.json, which the C++ and the
// Python suites both read: a wrong wire key then shows in both at once.
//
//   auto lists = kavro::testing::golden_reply("futopt/product_lists");
//
// A message file that tests a record's reader holds:
//   "reader":     the name the C++ golden test knows the reply's reader by;
//   "reply":      what the gateway sends (the body, or the element the reader takes);
//   "attributes": what the reader gives, as Python shows it (python_view below): one object of
//                 attribute names and values, or a list of them;
//   "python":     optional, the Python call that gets the same reply (testing/golden.py).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/record.h"
#include "vocabulary/enum_table.h"

namespace kavro::testing {

// The parsed file; a missing or malformed file is a GoogleTest failure and gives null.
nlohmann::json golden_message(std::string_view name);

// The "reply" of a message file: what the gateway sends.
nlohmann::json golden_reply(std::string_view name);

// The names of every message file ("futopt/product_lists"), sorted.
std::vector<std::string> golden_message_names();

// A value as Python shows it, in JSON: texts, numbers and booleans as themselves, None as null,
// an enumeration member as its "Class.Member" text, a record as the object of its attributes
// (every field of its table but the input fields, by attribute name), a list as an array.
template <typename V>
nlohmann::json python_view(const V& value) {
  if constexpr (util::kIsOptional<V>) {
    return value ? python_view(*value) : nlohmann::json(nullptr);
  } else if constexpr (util::kIsVector<V>) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(python_view(element));
    return out;
  } else if constexpr (util::Record<V>) {
    nlohmann::json out = nlohmann::json::object();
    util::for_each_field<V>([&](const auto& field, auto) {
      if constexpr (!std::remove_cvref_t<decltype(field)>::kInput) {
        out[std::string(field.name)] = python_view(field.get(value));
      }
    });
    return out;
  } else if constexpr (TabledEnum<V>) {
    return std::string(enum_name<V>()) + "." + std::string(member_name(value));
  } else {
    return nlohmann::json(value);
  }
}

}  // namespace kavro::testing

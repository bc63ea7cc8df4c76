#pragma once
// Reaching the record lists of a query reply: a JSON pointer evaluated without exceptions, and the
// reading of every element of a list with a record reader, stopping at the first failure.
//
// Pure functions; callable from any thread.

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace kavro::models {

// The value that `pointer` (RFC 6901: "" is the whole value, "/a/0/b" steps by object key or array
// index) reaches in `value`, or nullptr. An array step needs a decimal index without leading zeros
// inside the array; any other step into an array, or a step into a value that is neither an object
// nor an array, reaches nothing. "~0" and "~1" stand for "~" and "/".
const util::Json* json_at(const util::Json& value, std::string_view pointer);

// The value at `pointer` when it is a JSON array, otherwise nullptr.
inline const util::Json* json_list_at(const util::Json& value, std::string_view pointer) {
  const util::Json* found = json_at(value, pointer);
  return found != nullptr && found->is_array() ? found : nullptr;
}

// Every element of `list` (an array) read with `read` (Json -> expected<T, JsonError>), in order;
// the first failure is returned and nothing else.
template <typename T, typename Read>
std::expected<std::vector<T>, util::JsonError> read_each(const util::Json& list, Read&& read) {
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& element : list) {
    auto record = read(element);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace kavro::models

#pragma once
// Reaching the record lists of a query reply: a JSON pointer evaluated without exceptions, the
// reading of every element of a list with a record reader, stopping at the first failure, and the
// reader of a record whose shown values are worked out once its table has read it.
//
// Pure functions; callable from any thread.

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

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

// A record R whose table reads the wire values its shown values come from as input fields:
// read through the table, then finished by `finish(R&)` (found beside R), which works the shown
// values out and drops the inputs, so that a read record holds none. A finish that can fail
// returns std::expected<void, util::JsonError>; its failure fails the read. No partial record.
template <util::Record R>
std::expected<R, util::JsonError> read_finished(const util::Json& value) {
  auto record = util::read_record<R>(value);
  if (!record) return std::unexpected(std::move(record.error()));
  if constexpr (std::is_void_v<decltype(finish(*record))>) {
    finish(*record);
  } else {
    if (auto done = finish(*record); !done) return std::unexpected(std::move(done.error()));
  }
  return std::move(*record);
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

// The records of the list at `pointer` in `reply`, each read with `read` (Json -> expected<T,
// JsonError>), in list order: EmptyTargetResponseError when the pointer reaches nothing;
// OtherError with the reader's message for a value there that is not a list ("expected a
// sequence") or for the first element that does not read (no partial list).
template <typename T, typename Read>
std::expected<std::vector<T>, KavroError> records_at(const util::Json& reply, std::string_view pointer,
                                                     Read&& read) {
  const util::Json* list = json_at(reply, pointer);
  if (list == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  if (!list->is_array()) {
    return std::unexpected(
        KavroError::other_error(util::JsonError::invalid_type(*list, "a sequence").message));
  }
  auto records = read_each<T>(*list, std::forward<Read>(read));
  if (!records) return std::unexpected(KavroError::other_error(std::move(records.error().message)));
  return std::move(*records);
}

}  // namespace kavro::models

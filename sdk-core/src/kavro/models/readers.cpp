/*
 * Turns single JSON values into the field types of records, returning failures as JsonError values
 * so that a record read can stop on them. Readers of 64-bit codes share read_integer_code and
 * readers of general numbers share read_f64, which keeps the accepted forms and error texts in one
 * place. Nullable variants test for null before calling these, since null would otherwise be an
 * invalid type.
 */
#include "kavro/models/readers.h"

#include <utility>

#include "util/text.h"

namespace kavro::models {

using util::Json;
using util::JsonError;

Read<std::int64_t> read_integer_code(const Json& value) {
  return util::read_integer<std::int64_t>(value);
}

Read<std::optional<CallPut>> parse_call_put_strict(const Json& value) {
  if (value.is_null()) return std::optional<CallPut>();
  auto code = read_integer_code(value);
  if (!code) return std::unexpected(std::move(code.error()));
  // A miss has already been logged by the lookup, so only the error is built below: code 3 gives
  // "3 parse CallPut to Enum error".
  if (auto member = read_call_put_strict(*code)) return member;
  return std::unexpected(JsonError::custom(call_put_strict_error_text(*code)));
}

Read<Market> deserialize_market(const Json& value) {
  if (value.is_string()) return market_from_text(value.get_ref<const std::string&>());
  // The general object form of an enumeration: {"<member text>": null}.
  if (value.is_object()) {
    // This check must precede the begin() below, because an empty object has no first entry to
    // bind.
    if (value.size() != 1) {
      return std::unexpected(
          JsonError{JsonError::Kind::InvalidValue, "invalid value: map, expected map with a single key"});
    }
    const auto& [key, inner] = *value.get_ref<const Json::object_t&>().begin();
    // The key alone is not enough: {"TAIEX": 1} fails although its key is a known text.
    if (!inner.is_null()) return std::unexpected(JsonError::invalid_type(inner, "unit variant"));
    return market_from_text(key);
  }
  return std::unexpected(JsonError::invalid_type(value, "string or map"));
}

namespace {

Read<double> read_f64(const Json& value) {
  // Integers pass as well as fractions, so 100 and 100.0 end up as the same double.
  if (!value.is_number()) return std::unexpected(JsonError::invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace

Read<std::string> number_to_string(const Json& value) {
  auto number = read_f64(value);
  if (!number) return std::unexpected(std::move(number.error()));
  return util::float_plain_text(*number);
}

Read<std::string> number_or_null_to_string(const Json& value) {
  if (value.is_null()) return std::string();
  return number_to_string(value);
}

Read<std::optional<std::string>> optional_integer_to_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  // The integer reader makes this stricter than number_to_string: 100.0 is refused here but
  // accepted there.
  auto integer = read_integer_code(value);
  if (!integer) return std::unexpected(std::move(integer.error()));
  return util::float_plain_text(static_cast<double>(*integer));
}

Read<std::optional<double>> optional_number_to_f64(const Json& value) {
  if (value.is_null()) return std::optional<double>();
  return read_f64(value);
}

Read<std::optional<double>> optional_tenths_to_f64(const Json& value) {
  if (value.is_null()) return std::optional<double>();
  auto number = read_f64(value);
  if (!number) return std::unexpected(std::move(number.error()));
  return *number / 10.0;
}

Read<std::optional<std::int32_t>> optional_i32(const Json& value) {
  return util::read_value<std::optional<std::int32_t>>(value);
}

Read<std::optional<std::int64_t>> optional_i64(const Json& value) {
  return util::read_value<std::optional<std::int64_t>>(value);
}

Read<std::optional<std::string>> optional_string(const Json& value) {
  return util::read_value<std::optional<std::string>>(value);
}

}  // namespace kavro::models

#pragma once
// Field readers for reply and pushed records: reply-code readers (a JSON integer into a trading
// enumeration) and value coercions (numbers as decimal text, tenths, range-checked integers,
// nullable texts). Each has the shape of a field-table reader, so a record names it directly:
//
//   field("comp", "branch_no", &OrderResult::branch_no).read_with(&number_to_string),
//
// A field that simply holds an enumeration (or an optional one) needs no reader: the enumeration
// codecs of kavro/enum_codec.h read it with read_reply_value below (an optional one: null gives
// nothing, without a log line).
//
// Integer codes are accepted only from JSON integers: a non-negative one up to 2^63-1 or a
// negative one; anything larger is an invalid value, and a number with a fraction or exponent
// (1.0 too), a text ("1" too), a boolean, an array, an object, or null where not nullable is an
// invalid type expecting "i64". A failure fails the whole record; an unknown code does not (see
// kavro/models/reply_codes.h for the fallbacks and their log lines).
//
// Pure apart from those log lines; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/models/reply_codes.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"

namespace kavro::models {

template <typename T>
using Read = std::expected<T, util::JsonError>;

// The integer code of a reply field (rules above).
Read<std::int64_t> read_integer_code(const util::Json& value);

// A reply code read through E's table, with its fallback; never null.
template <ReplyCoded E>
Read<E> read_reply_value(const util::Json& value) {
  auto code = read_integer_code(value);
  if (!code) return std::unexpected(std::move(code.error()));
  return read_reply_code<E>(*code);
}

// ---- reply-code readers beyond the codecs

// Strict: 0 UnSupported (no log line), 1 Call, 2 Put; any other code logs and fails the record
// with the custom error "<code> parse CallPut to Enum error".
Read<std::optional<CallPut>> parse_call_put_strict(const util::Json& value);

// The exchange of a stock record: a text, matched exactly ("TAIEX", "TAISDAQ", "TAIEMG"; every
// other text is Unsupported), or an object with exactly one key whose value is null, read by its
// key. Any other value fails the record.
Read<Market> deserialize_market(const util::Json& value);

// ---- value coercions

// Any JSON number as the plain decimal text of its double value ("100" for 100 and 100.0, "12.5",
// no exponent); anything else, null included, is an invalid type expecting "f64".
Read<std::string> number_to_string(const util::Json& value);
// As number_to_string, but null gives the empty text.
Read<std::string> number_or_null_to_string(const util::Json& value);
// A 64-bit integer code (rules above) converted to a double, then as number_to_string: beyond
// 2^53 the nearest double shows (9007199254740993 gives "9007199254740992"). Null gives nothing.
Read<std::optional<std::string>> optional_integer_to_string(const util::Json& value);
// Any JSON number as a double; null gives nothing.
Read<std::optional<double>> optional_number_to_f64(const util::Json& value);
// Any JSON number as a double divided by 10 (125 gives 12.5); null gives nothing.
Read<std::optional<double>> optional_tenths_to_f64(const util::Json& value);
// A JSON integer within the 32-bit range; outside it an invalid value, a number with a fraction
// or any non-number an invalid type expecting "i32". Null gives nothing.
Read<std::optional<std::int32_t>> optional_i32(const util::Json& value);
// A 64-bit integer code (rules above); null gives nothing.
Read<std::optional<std::int64_t>> optional_i64(const util::Json& value);
// A JSON text, the empty one included; null gives nothing; anything else an invalid type
// expecting "a string".
Read<std::optional<std::string>> optional_string(const util::Json& value);

// A nullable nested record read from JSON text at `pos` (white space first allowed): the literal
// null gives nothing, anything else is read as T. `pos` ends past the value read.
template <util::Record T>
Read<std::optional<T>> optional_record_from_text(std::string_view text, std::size_t& pos) {
  auto value = util::next_json_value(text, pos);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::unexpected(util::JsonError::syntax("EOF while parsing a value"));
  if ((*value)->is_null()) return std::optional<T>();
  auto record = util::read_record<T>(**value);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<T>(std::move(*record));
}

}  // namespace kavro::models

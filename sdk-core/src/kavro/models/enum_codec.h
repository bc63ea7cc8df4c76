#pragma once
// Every enumeration of the SDK as a value kind of the field tables (util/record.h): include this
// header where a record holds an enumeration field.
//  - name:  the bare member name, for the text forms ("Buy", "UntilEnd");
//  - write: the request code as a JSON string, for the enumerations a request carries by code
//           (an absent optional field is left out; write_code_or_null writes null instead);
//           `code` gives the same code as text;
//  - read:  the reply-code reader of the enumeration (non-null; a std::optional field is the
//           nullable reader), or deserialize_market for `Market`. Lenient for `CallPut`; a
//           field that needs the strict reading names parse_call_put_strict.
// Enumerations that are never read (or never written) have no read (or write), so a table that
// tries is refused at compile time.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/constants.h"

namespace kavro::util {

template <::kavro::TabledEnum E>
struct Codec<E> {
  static std::string_view name(const E& member) { return ::kavro::member_name(member); }

  static Json write(const E& member)
    requires ::kavro::RequestCoded<E>
  {
    return Json(std::string(code(member)));
  }
  // The request code that write gives as a JSON string (util/record_writer.h writes it directly).
  static std::string_view code(const E& member)
    requires ::kavro::RequestCoded<E>
  {
    return ::kavro::request_code(member);
  }

  static std::expected<E, JsonError> read(const Json& value)
    requires(::kavro::models::ReplyCoded<E> || std::same_as<E, ::kavro::Market>)
  {
    if constexpr (std::same_as<E, ::kavro::Market>) {
      return ::kavro::models::deserialize_market(value);
    } else {
      return ::kavro::models::read_reply_value<E>(value);
    }
  }
};

}  // namespace kavro::util

namespace kavro {

// A field writer for optional request fields that must be sent as null when absent.
template <RequestCoded E>
std::optional<util::Json> write_code_or_null(const std::optional<E>& member) {
  if (!member) return util::Json(nullptr);
  return util::Json(std::string(request_code(*member)));
}

}  // namespace kavro

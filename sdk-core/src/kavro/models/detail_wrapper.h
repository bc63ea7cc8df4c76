#pragma once
// The change records that an order record carries under "XBFTXSTTS": an object whose own
// "XBFTXSTTS" holds the list (or null), or a one-element array holding it. They are an extra of
// the order queries, so whatever is wrong in them is dropped and the order record itself still
// reads: lenient_details gives "no details" for any wrapper that does not read.
//
// Pure; callable from any thread.

#include <expected>
#include <optional>
#include <vector>

#include "util/json.h"
#include "util/record.h"

namespace kavro::models {

template <typename Detail>
struct DetailWrapper {
  std::optional<std::vector<Detail>> xbftxstts;
};

}  // namespace kavro::models

namespace kavro::util {

template <typename Detail>
inline constexpr auto kRecord<::kavro::models::DetailWrapper<Detail>> =
    RecordInfo{"Wrapper", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <typename Detail>
inline constexpr auto kFields<::kavro::models::DetailWrapper<Detail>> = FieldList{
    field("XBFTXSTTS", "XBFTXSTTS", &::kavro::models::DetailWrapper<Detail>::xbftxstts, kOptional),
};

}  // namespace kavro::util

namespace kavro::models {

// Never fails: a null, unreadable or empty-handed wrapper gives no list.
template <typename Detail>
std::expected<std::optional<std::vector<Detail>>, util::JsonError> lenient_details(const util::Json& value) {
  if (value.is_null()) return std::optional<std::vector<Detail>>();
  auto wrapper = util::read_record<DetailWrapper<Detail>>(value);
  if (!wrapper) return std::optional<std::vector<Detail>>();
  return std::move(wrapper->xbftxstts);
}

}  // namespace kavro::models

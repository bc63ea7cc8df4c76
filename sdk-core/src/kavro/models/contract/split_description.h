#pragma once
// How a time-slice order is cut into portions, as a Python program describes it
// (SplitDescription): the method, the interval, one portion's quantity, the start time and, by
// method, the total quantity and the end time. A plain value; nothing is checked when it is made.
//
// A submission checks which optional fields the method needs (check_split_description), then
// converts the quantities for the service (split_description_for_stock / _for_futopt). The
// converted copy travels as the request's "Description", all six keys always written:
//
//   {"endTime":null,"interval":30,"method":"41","singleQuantity":2,"startTime":"090000","totalQuantity":null}
//
// Pure functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/order_content.h"
#include "kavro/models/enum_codec.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/enum_table.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

struct SplitDescription {
  TimeSliceOrderType method = TimeSliceOrderType::Type1;
  std::int32_t interval = 0;
  std::int64_t single_quantity = 0;
  std::optional<std::int64_t> total_quantity;
  std::string start_time;
  std::optional<std::string> end_time;
};

// Which optional fields the method takes: Type1 no end time; Type2 and Type3 an end time; Type4
// and Type6 an end time and no total; Type5 and Type7 both. The end time is judged first; a
// violation is ParamError naming "end_time" or "total_quantity". Then no value may be below zero:
// the interval (ParamError naming "interval"), the single and the total quantity
// (QuantityLessThan1Error).
std::expected<void, GeneralError> check_split_description(const SplitDescription& description);

// The copy sent with a stock order. On the board-lot markets (Common, Fixing) the methods other
// than Type5 and Type7 count lots, so their quantities are shares divided by 1000; a quantity that
// is not a whole number of lots is refused (QuantityUnitError) rather than sent smaller. Type4 to
// Type7 send a total of 0, whatever was given.
std::expected<SplitDescription, GeneralError> split_description_for_stock(const ConditionOrder& order,
                                                                          SplitDescription description);
// The copy sent with a futures/options order: lots as given, the same total rule.
SplitDescription split_description_for_futopt(SplitDescription description);

}  // namespace kavro::models::contract

namespace kavro::util {

namespace contract_detail {
inline std::optional<Json> time_slice_method_code(const TimeSliceOrderType& method) {
  return Json(std::string(code_of(method)));
}
}  // namespace contract_detail

template <>
inline constexpr auto kRecord<models::contract::SplitDescription> = RecordInfo{"SplitDescription"};
template <>
inline constexpr auto kFields<models::contract::SplitDescription> = FieldList{
    field("method", "method", &models::contract::SplitDescription::method)
        .write_with(&contract_detail::time_slice_method_code),
    field("interval", "interval", &models::contract::SplitDescription::interval),
    field("singleQuantity", "single_quantity", &models::contract::SplitDescription::single_quantity),
    field("totalQuantity", "total_quantity", &models::contract::SplitDescription::total_quantity, kOptional)
        .write_with(&contract_detail::value_or_null<std::int64_t>),
    field("startTime", "start_time", &models::contract::SplitDescription::start_time),
    field("endTime", "end_time", &models::contract::SplitDescription::end_time, kOptional)
        .write_with(&contract_detail::value_or_null<std::string>),
};

}  // namespace kavro::util

#pragma once
// The closing order of a day-trade condition order as a Python program describes it
// (ConditionDayTrade): when to close, whether the service cancels the rest, and the closing
// order's price. A plain value; nothing is checked when it is made.

#include <optional>
#include <string>

#include "kavro/models/enum_codec.h"
#include "util/record.h"
#include "vocabulary/condition_constants.h"

namespace kavro::models::contract {

struct ConditionDayTrade {
  std::string day_trade_end_time;  // the time text of a clock condition, "HHMMSS"
  bool auto_cancel = false;
  std::optional<std::string> price;
  ConditionPriceType price_type = ConditionPriceType::Limit;
};

}  // namespace kavro::models::contract

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::contract::ConditionDayTrade> = RecordInfo{"ConditionDayTrade"};
template <>
inline constexpr auto kFields<models::contract::ConditionDayTrade> = FieldList{
    attr("day_trade_end_time", &models::contract::ConditionDayTrade::day_trade_end_time),
    attr("auto_cancel", &models::contract::ConditionDayTrade::auto_cancel),
    attr("price", &models::contract::ConditionDayTrade::price),
    attr("price_type", &models::contract::ConditionDayTrade::price_type),
};

}  // namespace kavro::util

#pragma once
// How a time-slice order is cut into portions, as a Python program describes it
// (SplitDescription): the method, the interval, one portion's quantity, the start time and, by
// method, the total quantity and the end time. A plain value; nothing is checked when it is made.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "kavro/condition_constants.h"
#include "kavro/models/enum_codec.h"
#include "util/record.h"

namespace kavro::models::contract {

struct SplitDescription {
  TimeSliceOrderType method = TimeSliceOrderType::Type1;
  std::int32_t interval = 0;
  std::int64_t single_quantity = 0;
  std::optional<std::int64_t> total_quantity;
  std::string start_time;
  std::optional<std::string> end_time;
};

}  // namespace kavro::models::contract

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::contract::SplitDescription> = RecordInfo{"SplitDescription"};
template <>
inline constexpr auto kFields<models::contract::SplitDescription> = std::tuple{
    attr("method", &models::contract::SplitDescription::method),
    attr("interval", &models::contract::SplitDescription::interval),
    attr("single_quantity", &models::contract::SplitDescription::single_quantity),
    attr("total_quantity", &models::contract::SplitDescription::total_quantity),
    attr("start_time", &models::contract::SplitDescription::start_time),
    attr("end_time", &models::contract::SplitDescription::end_time),
};

}  // namespace kavro::util

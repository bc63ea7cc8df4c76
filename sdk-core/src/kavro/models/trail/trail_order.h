#pragma once
// The trailing-profit orders as a Python program describes them: TrailOrder (stock: a move in
// whole percent) and FutOptTrailOrder (futures/options: a move in ticks) from a base price in a
// direction, and the order placed when the move is made. Plain values; nothing is checked when
// they are made.

#include <cstdint>
#include <string>
#include <tuple>

#include "kavro/condition_constants.h"
#include "kavro/constants.h"
#include "kavro/models/enum_codec.h"
#include "util/record.h"

namespace kavro::models::trail {

struct TrailOrder {
  std::string symbol;
  std::string price;  // the base price, decimal text
  Direction direction = Direction::Up;
  std::int32_t percentage = 0;
  BSAction buy_sell = BSAction::Buy;
  std::int64_t quantity = 0;  // shares
  ConditionPriceType price_type = ConditionPriceType::Limit;
  std::int32_t diff = 0;
  TimeInForce time_in_force = TimeInForce::ROD;
  ConditionOrderType order_type = ConditionOrderType::Stock;
};

struct FutOptTrailOrder {
  std::string symbol;
  std::string price;
  Direction direction = Direction::Up;
  std::int32_t tick_num = 0;
  BSAction buy_sell = BSAction::Buy;
  std::int64_t lot = 0;
  FutOptConditionPriceType price_type = FutOptConditionPriceType::Limit;
  std::int32_t diff = 0;
  TimeInForce time_in_force = TimeInForce::ROD;
  FutOptConditionOrderType order_type = FutOptConditionOrderType::New;
};

}  // namespace kavro::models::trail

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::trail::TrailOrder> = RecordInfo{"TrailOrder"};
template <>
inline constexpr auto kFields<models::trail::TrailOrder> = std::tuple{
    attr("symbol", &models::trail::TrailOrder::symbol),
    attr("price", &models::trail::TrailOrder::price),
    attr("direction", &models::trail::TrailOrder::direction),
    attr("percentage", &models::trail::TrailOrder::percentage),
    attr("buy_sell", &models::trail::TrailOrder::buy_sell),
    attr("quantity", &models::trail::TrailOrder::quantity),
    attr("price_type", &models::trail::TrailOrder::price_type),
    attr("diff", &models::trail::TrailOrder::diff),
    attr("time_in_force", &models::trail::TrailOrder::time_in_force),
    attr("order_type", &models::trail::TrailOrder::order_type),
};

template <>
inline constexpr auto kRecord<models::trail::FutOptTrailOrder> = RecordInfo{"FutOptTrailOrder"};
template <>
inline constexpr auto kFields<models::trail::FutOptTrailOrder> = std::tuple{
    attr("symbol", &models::trail::FutOptTrailOrder::symbol),
    attr("price", &models::trail::FutOptTrailOrder::price),
    attr("direction", &models::trail::FutOptTrailOrder::direction),
    attr("tick_num", &models::trail::FutOptTrailOrder::tick_num),
    attr("buy_sell", &models::trail::FutOptTrailOrder::buy_sell),
    attr("lot", &models::trail::FutOptTrailOrder::lot),
    attr("price_type", &models::trail::FutOptTrailOrder::price_type),
    attr("diff", &models::trail::FutOptTrailOrder::diff),
    attr("time_in_force", &models::trail::FutOptTrailOrder::time_in_force),
    attr("order_type", &models::trail::FutOptTrailOrder::order_type),
};

}  // namespace kavro::util

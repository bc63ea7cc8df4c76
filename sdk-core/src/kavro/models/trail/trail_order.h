#pragma once
// The trailing-profit orders as a Python program describes them: TrailOrder (stock: a move in
// whole percent) and FutOptTrailOrder (futures/options: a move in ticks) from a base price in a
// direction, and the order placed when the move is made. Plain values; nothing is checked when
// they are made.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kavro/models/enum_codec.h"
#include "util/record.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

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
inline constexpr auto kFields<models::trail::TrailOrder> = FieldList{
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
inline constexpr auto kFields<models::trail::FutOptTrailOrder> = FieldList{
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

namespace kavro::models::auth {
struct Account;
struct PersonalInfo;
}  // namespace kavro::models::auth

namespace kavro::models::contract {
struct OrderContent;
struct SmartOrderBody;
}  // namespace kavro::models::contract

// Turning a trailing order into the one record the smart-order service takes for it. The service
// watches the symbol from the base price and fires when the move is made; the condition text
// carries the base price as its hundredfold rounded half to even, the move times 100 and the
// direction:
//
//   stock            A,2330,MP,58050?500,U       (580.5, 5 %, Up)
//   futures/options  B,FITX202606,MP,2000000?300,DT   (20000, 3 ticks, Down)
//
// The order content carries price 0: the price the order is placed at is the service's to find.
// Pure functions apart from the clock (the year digit of a futures symbol); callable from any
// thread.
namespace kavro::models::trail {

inline constexpr std::string_view trail_order_kind_no() {
  return "1308";
}
inline constexpr std::string_view futopt_trail_order_kind_no() {
  return "2305";
}

// The rules on the caller's order, first failure wins. Stock: the base price is digits with at
// most one "." and at most two places (PriceFormatError carrying the text); side and time in
// force not a fallback member (UnsupportedUndefinedError); the quantity whole lots, since the
// service takes lots and a remainder would be dropped (QuantityUnitError). Futures/options: the
// base price digits with at most one "." (any number of places); a price type that names a price
// of its own (Market, LimitUp, LimitDown) is WrongTPSLPriceType; side and time in force as for
// stock. Then, for both: a quantity or lot below 1 (QuantityLessThan1Error), a percentage or tick
// count below 0, a diff below 0 (ParamError naming "percentage", "tick_num", "diff").
std::expected<void, GeneralError> trail_order_check(const TrailOrder& order);
std::expected<void, GeneralError> futopt_trail_order_check(const FutOptTrailOrder& order);

// The condition texts above. Refused: a symbol holding a separator of the condition texts
// (ParamError naming "symbol"), a base price whose hundredfold does not fit the decimal type
// (PriceFormatError). A base price that is no decimal counts as 0.
std::expected<std::string, GeneralError> trail_condition_text(const TrailOrder& order);
std::expected<std::string, GeneralError> futopt_trail_condition_text(const FutOptTrailOrder& order);

// The content before the account and user are filled in (contract::fill_content_account). Only
// the fallback side or time in force are refused, which the checks refuse first.
std::expected<contract::OrderContent, GeneralError> trail_order_content(const TrailOrder& order);
std::expected<contract::OrderContent, GeneralError> futopt_trail_order_content(const FutOptTrailOrder& order);

// The submission record ("orderLevel" "0"), dates already in the slash form; the order is not
// checked again.
std::expected<contract::SmartOrderBody, GeneralError> build_trail_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign, const TrailOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account);
std::expected<contract::SmartOrderBody, GeneralError> build_futopt_trail_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const FutOptTrailOrder& order, const auth::PersonalInfo& user, const auth::Account& account);

}  // namespace kavro::models::trail

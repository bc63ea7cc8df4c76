#pragma once
// The stock order: the input a Python program builds (`OrderInput`, the Python class `Order`),
// the core record that is checked, repaired and sent (`Order`), and the hard checks that refuse an
// order before anything is sent.
//
// Placing runs, on one core `Order`: the two `user_def` repairs of kavro/models/user_def.h (they
// never fail; they tell the caller what they did so that it can warn the user), then
// validate_order.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/models/enum_codec.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// What the user gives: the Python class `Order`. Its constructor takes the first seven fields'
// counterparts by position or keyword and `price`, `user_def` as optional keywords; it checks
// nothing beyond the argument types (an empty symbol and a zero quantity are accepted here and
// refused by validate_order).
struct OrderInput {
  BSAction buy_sell = BSAction::Buy;
  std::string symbol;
  std::optional<std::string> price;  // decimal text, sent as given
  std::int64_t quantity = 0;         // shares
  MarketType market_type = MarketType::Common;
  PriceType price_type = PriceType::Limit;
  TimeInForce time_in_force = TimeInForce::ROD;
  OrderType order_type = OrderType::Stock;
  std::optional<std::string> user_def;
};

// The order as sent in the place command; its table is also the command body.
struct Order {
  Oxtp oxtp = Oxtp::NewOrder;
  MarketType market_type = MarketType::Common;
  // Tells the odd-lot markets apart, which share one market code: "1" after hours (Odd),
  // "0" intraday (IntradayOdd), absent otherwise.
  std::optional<std::string> sess;
  std::optional<std::string> date;  // carried, never sent
  BSAction buy_sell = BSAction::Buy;
  std::string stock_no;
  PriceType price_type = PriceType::Limit;
  std::optional<std::string> price;
  std::int64_t quantity = 0;
  TimeInForce time_in_force = TimeInForce::ROD;
  OrderType order_type = OrderType::Stock;
  std::optional<std::string> user_def;
};

Order new_stock_order(BSAction buy_sell, std::string stock_no, std::optional<std::string> price,
                      std::int64_t quantity, MarketType market_type, PriceType price_type,
                      TimeInForce time_in_force, OrderType order_type, std::optional<std::string> user_def);

Order order_into_request(OrderInput input);

// The hard checks, first failure wins: stock_no, quantity, quantity by market, price by price
// type, then the fallback members of buy_sell, time_in_force and order_type. The refusal is the
// OrderCheckError itself (not wrapped in a KavroError).
std::expected<void, GeneralError> validate_order(const Order& order);

}  // namespace kavro::models::stock

namespace kavro::util {

namespace stock_order_detail {
// The place body writes "txpr" even without a price, as null.
inline std::optional<Json> price_or_null(const std::optional<std::string>& price) {
  return price ? Json(*price) : Json(nullptr);
}
}  // namespace stock_order_detail

template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderInput> =
    RecordInfo{"Order", OptionalStyle::Wrapped};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderInput> = FieldList{
    attr("buy_sell", &::kavro::models::stock::OrderInput::buy_sell),
    attr("symbol", &::kavro::models::stock::OrderInput::symbol),
    attr("price", &::kavro::models::stock::OrderInput::price),
    attr("quantity", &::kavro::models::stock::OrderInput::quantity),
    attr("market_type", &::kavro::models::stock::OrderInput::market_type),
    attr("price_type", &::kavro::models::stock::OrderInput::price_type),
    attr("time_in_force", &::kavro::models::stock::OrderInput::time_in_force),
    attr("order_type", &::kavro::models::stock::OrderInput::order_type),
    attr("user_def", &::kavro::models::stock::OrderInput::user_def),
};

// Wire keys are those of the place body; `date` is model-only.
template <>
inline constexpr auto kRecord<::kavro::models::stock::Order> = RecordInfo{"Order", OptionalStyle::Wrapped};
template <>
inline constexpr auto kFields<::kavro::models::stock::Order> = FieldList{
    field("_oxtp", "oxtp", &::kavro::models::stock::Order::oxtp),
    field("lino", "market_type", &::kavro::models::stock::Order::market_type),
    field("sess", "sess", &::kavro::models::stock::Order::sess, kOptional),
    attr("date", &::kavro::models::stock::Order::date),
    field("losh", "buy_sell", &::kavro::models::stock::Order::buy_sell),
    field("symb", "stock_no", &::kavro::models::stock::Order::stock_no),
    field("txpt", "price_type", &::kavro::models::stock::Order::price_type),
    field("txpr", "price", &::kavro::models::stock::Order::price, kOptional)
        .write_with(&stock_order_detail::price_or_null),
    field("txsh", "quantity", &::kavro::models::stock::Order::quantity),
    field("txcn", "time_in_force", &::kavro::models::stock::Order::time_in_force),
    field("txtr", "order_type", &::kavro::models::stock::Order::order_type),
    field("clor", "user_def", &::kavro::models::stock::Order::user_def, kOptional),
};

}  // namespace kavro::util

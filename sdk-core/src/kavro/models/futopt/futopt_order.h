#pragma once
// The futures/options order: the input a Python program builds (`FutOptOrder`, one leg or two for
// a spread), its hard checks, and its conversion into the body of the place command
// (`FutOptOrderRequest`), whose symbols are split into product code, expiry, strike and side.
//
// Placing runs, on its own copy of the order: the user_def rules (kavro/models/user_def.h),
// validate_futopt_order, build_futopt_place_order_body, then the product look-up of the SDK
// object's maps (kavro/kavro_sdk/futopt/order.h), which also writes the strike texts.
//
// Pure values and functions apart from the clock of the constructor's date; callable from any
// thread.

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

namespace kavro::models::futopt {

inline constexpr std::string_view kFutOptMarket = "TAIMEX";

struct FutOptOrder {
  Oxtp oxtp = Oxtp::NewOrder;
  FutOptMarketType market_type = FutOptMarketType::Future;
  std::string date;  // the local date at construction, "%Y%m%d"; never sent
  BSAction buy_sell = BSAction::Buy;
  std::string symbol;
  std::string market{kFutOptMarket};
  FutOptPriceType price_type = FutOptPriceType::Limit;
  std::optional<std::string> price;  // decimal text, sent as given
  std::optional<std::int64_t> lot;
  TimeInForce time_in_force = TimeInForce::ROD;
  FutOptOrderType order_type = FutOptOrderType::New;
  std::optional<std::string> symbol2;
  std::optional<BSAction> buy_sell2;
  std::optional<std::string> user_def;
};

// An order as the Python constructor makes it: oxtp NewOrder, market "TAIMEX", date today (local).
// Nothing is checked here.
FutOptOrder new_futopt_order(FutOptMarketType market_type, FutOptPriceType price_type,
                             TimeInForce time_in_force, FutOptOrderType order_type, BSAction buy_sell,
                             std::string symbol, std::optional<BSAction> buy_sell2,
                             std::optional<std::string> symbol2, std::optional<std::int64_t> lot,
                             std::optional<std::string> price, std::optional<std::string> user_def);

// The place command's body. The strikes are the split's numbers; the product look-up turns them
// into `exercise_price` and `second_exercise_price`.
struct FutOptOrderRequest {
  Oxtp oxtp = Oxtp::NewOrder;
  FutOptMarketType market_type = FutOptMarketType::Future;
  BSAction buy_sell = BSAction::Buy;
  std::string symbol;
  std::string market;
  std::string expired_date;
  FutOptPriceType price_type = FutOptPriceType::Limit;
  std::optional<std::string> price;
  std::optional<std::int64_t> lot;
  TimeInForce time_in_force = TimeInForce::ROD;
  FutOptOrderType order_type = FutOptOrderType::New;
  std::optional<CallPut> call_put;
  std::optional<std::string> exercise_price;
  std::optional<std::string> second_symbol;
  std::optional<CallPut> second_call_put;
  std::optional<std::string> second_exercise_price;
  std::optional<std::string> second_expired_date;
  std::optional<BSAction> second_buy_sell;
  std::optional<std::string> user_def;
  std::int32_t strike = 0;         // never sent
  std::int32_t second_strike = 0;  // never sent
};

// The hard checks, first failure wins: empty symbol, a lot below 1, a price against the price
// type, the price text. Nothing else is looked at (the fallback members and the second leg pass).
// The refusal is the OrderCheckError itself.
std::expected<void, GeneralError> validate_futopt_order(const FutOptOrder& order);

// The body of the order, its symbols split by market type (futures: product and expiry; options
// also strike and side; the fallback members: no split). A split's failure is OtherError with the
// split's display text, the first leg before the second.
std::expected<FutOptOrderRequest, GeneralError> build_futopt_place_order_body(FutOptOrder order);

}  // namespace kavro::models::futopt

namespace kavro::util {

namespace futopt_order_detail {
// "txpr" and "txsh" are written even when absent, as null.
template <typename V>
std::optional<Json> value_or_null(const std::optional<V>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace futopt_order_detail

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrder> =
    RecordInfo{"FutOptOrder", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrder> = FieldList{
    attr("oxtp", &::kavro::models::futopt::FutOptOrder::oxtp).documented("交易類別"),
    attr("market_type", &::kavro::models::futopt::FutOptOrder::market_type).documented("盤別"),
    attr("date", &::kavro::models::futopt::FutOptOrder::date).documented("日期"),
    attr("buy_sell", &::kavro::models::futopt::FutOptOrder::buy_sell).documented("買賣別"),
    attr("symbol", &::kavro::models::futopt::FutOptOrder::symbol).documented("商品代碼"),
    attr("market", &::kavro::models::futopt::FutOptOrder::market),
    attr("price_type", &::kavro::models::futopt::FutOptOrder::price_type).documented("價格別"),
    attr("price", &::kavro::models::futopt::FutOptOrder::price).documented("價格"),
    attr("lot", &::kavro::models::futopt::FutOptOrder::lot).documented("股/口數"),
    attr("time_in_force", &::kavro::models::futopt::FutOptOrder::time_in_force).documented("ROD/FOK/IOC"),
    attr("order_type", &::kavro::models::futopt::FutOptOrder::order_type).documented("交易別"),
    attr("symbol2", &::kavro::models::futopt::FutOptOrder::symbol2).documented("second symbol"),
    attr("buy_sell2", &::kavro::models::futopt::FutOptOrder::buy_sell2).documented("second buy_sell"),
    attr("user_def", &::kavro::models::futopt::FutOptOrder::user_def).documented("用戶端編號"),
};

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderRequest> = RecordInfo{"FutOptOrderRequest"};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderRequest> = FieldList{
    field("_oxtp", "oxtp", &::kavro::models::futopt::FutOptOrderRequest::oxtp),
    field("lino", "market_type", &::kavro::models::futopt::FutOptOrderRequest::market_type),
    field("losh", "buy_sell", &::kavro::models::futopt::FutOptOrderRequest::buy_sell),
    field("symb", "symbol", &::kavro::models::futopt::FutOptOrderRequest::symbol),
    field("mark", "market", &::kavro::models::futopt::FutOptOrderRequest::market),
    field("exdt", "expired_date", &::kavro::models::futopt::FutOptOrderRequest::expired_date),
    field("txpt", "price_type", &::kavro::models::futopt::FutOptOrderRequest::price_type),
    field("txpr", "price", &::kavro::models::futopt::FutOptOrderRequest::price, kOptional)
        .write_with(&futopt_order_detail::value_or_null<std::string>),
    field("txsh", "lot", &::kavro::models::futopt::FutOptOrderRequest::lot, kOptional)
        .write_with(&futopt_order_detail::value_or_null<std::int64_t>),
    field("txcn", "time_in_force", &::kavro::models::futopt::FutOptOrderRequest::time_in_force),
    field("txtr", "order_type", &::kavro::models::futopt::FutOptOrderRequest::order_type),
    field("capu", "call_put", &::kavro::models::futopt::FutOptOrderRequest::call_put, kOptional),
    field("stpr", "exercise_price", &::kavro::models::futopt::FutOptOrderRequest::exercise_price, kOptional),
    field("sesy", "second_symbol", &::kavro::models::futopt::FutOptOrderRequest::second_symbol, kOptional),
    field("secp", "second_call_put", &::kavro::models::futopt::FutOptOrderRequest::second_call_put,
          kOptional),
    field("sesp", "second_exercise_price",
          &::kavro::models::futopt::FutOptOrderRequest::second_exercise_price, kOptional),
    field("seed", "second_expired_date", &::kavro::models::futopt::FutOptOrderRequest::second_expired_date,
          kOptional),
    field("sels", "second_buy_sell", &::kavro::models::futopt::FutOptOrderRequest::second_buy_sell,
          kOptional),
    field("clor", "user_def", &::kavro::models::futopt::FutOptOrderRequest::user_def, kOptional),
};

}  // namespace kavro::util

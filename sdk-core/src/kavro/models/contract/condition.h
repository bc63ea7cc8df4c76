#pragma once
// The inputs of a conditional order as a Python program builds them (Condition, ConditionOrder,
// FutOptConditionOrder, the take-profit/stop-loss children TPSLOrder and FutOptTPSLOrder and their
// wrappers TPSLWrapper and FutOptTPSLWrapper), and the condition text the smart-order service
// fires on:
//
//   code "," symbol "," trigger "," value "," comparison      T,2330,MP,58000,1
//
// The records are plain values: nothing is checked when they are made; the rules run when an
// operation turns them into the wire form (here, kavro/models/contract/order_content.h and
// child_order.h).
//
// Pure values and functions apart from the clock (the year digit of a futures symbol); callable
// from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/enum_codec.h"
#include "util/record.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

struct Condition {
  TradingType market_type = TradingType::Reference;
  std::string symbol;
  TriggerContent trigger = TriggerContent::MatchedPrice;
  std::string trigger_value;  // decimal or time text
  Operator comparison = Operator::GreaterThanOrEqual;
};

struct ConditionOrder {
  BSAction buy_sell = BSAction::Buy;
  std::string symbol;
  std::optional<std::string> price;  // decimal text
  std::int64_t quantity = 0;
  ConditionMarketType market_type = ConditionMarketType::Common;
  ConditionPriceType price_type = ConditionPriceType::Limit;
  TimeInForce time_in_force = TimeInForce::ROD;
  ConditionOrderType order_type = ConditionOrderType::Stock;
};

struct FutOptConditionOrder {
  FutOptConditionMarketType market_type = FutOptConditionMarketType::Future;
  BSAction buy_sell = BSAction::Buy;
  std::string symbol;
  FutOptConditionPriceType price_type = FutOptConditionPriceType::Limit;
  std::optional<std::string> price;
  std::optional<std::int64_t> lot;
  TimeInForce time_in_force = TimeInForce::ROD;
  FutOptConditionOrderType order_type = FutOptConditionOrderType::New;
};

// One take-profit or stop-loss child order; the two products differ only in their enumerations.
template <typename PriceType, typename OrderType>
struct TPSLOrderOf {
  TimeInForce time_in_force = TimeInForce::ROD;
  PriceType price_type = PriceType::Limit;
  OrderType order_type{};
  std::string target_price;  // the main symbol's price that fires the child
  std::optional<std::string> price;
  std::optional<TriggerContent> trigger;  // none: the matched price
};
using TPSLOrder = TPSLOrderOf<ConditionPriceType, ConditionOrderType>;
using FutOptTPSLOrder = TPSLOrderOf<FutOptConditionPriceType, FutOptConditionOrderType>;

template <typename Child>
struct TPSLWrapperOf {
  StopSign stop_sign = StopSign::Full;
  std::optional<Child> tp;
  std::optional<Child> sl;
  std::optional<std::string> end_date;  // "%Y/%m/%d" or "%Y%m%d"
  std::optional<bool> intraday;
};
using TPSLWrapper = TPSLWrapperOf<TPSLOrder>;
using FutOptTPSLWrapper = TPSLWrapperOf<FutOptTPSLOrder>;

// Refuses a caller's text that holds a separator of the condition texts ("," between fields, ";"
// between conditions, "?" in the service's own request line): OrderCheckError ParamError naming
// `field`.
std::expected<void, GeneralError> check_no_separators(std::string_view text, std::string_view field);

// The condition text for a stock order. A quote condition is "S" on odd-lot markets and "T"
// otherwise; a price trigger's value is sent as its hundredfold rounded half to even ("12.355" ->
// "1236"), any other value as given. Refused: a symbol or value holding a separator (ParamError
// naming "symbol" or `value_field`), a price whose hundredfold does not fit (ParamError).
std::expected<std::string, GeneralError> stock_condition_text(const Condition& condition,
                                                              const ConditionOrder& order,
                                                              std::string_view value_field = "trigger_value");

// The condition text for a futures/options order: the symbol as contract_symbol_expiry writes it,
// a quote condition "F"/"G" (short symbols, day/night) or "O"/"P" (8 bytes and longer).
std::expected<std::string, GeneralError> futopt_condition_text(
    const Condition& condition, const FutOptConditionOrder& order,
    std::string_view value_field = "trigger_value");

// The texts of `conditions`, in order, joined with ";" (the empty text for none).
std::expected<std::string, GeneralError> joined_condition_texts(const std::vector<Condition>& conditions,
                                                                const ConditionOrder& order);
std::expected<std::string, GeneralError> joined_condition_texts(const std::vector<Condition>& conditions,
                                                                const FutOptConditionOrder& order);

// True when every symbol equals the first one byte for byte (true for none).
bool same_condition_symbol(const std::vector<Condition>& conditions);

}  // namespace kavro::models::contract

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::contract::Condition> = RecordInfo{"Condition"};
template <>
inline constexpr auto kFields<models::contract::Condition> = FieldList{
    attr("market_type", &models::contract::Condition::market_type),
    attr("symbol", &models::contract::Condition::symbol),
    attr("trigger", &models::contract::Condition::trigger),
    attr("trigger_value", &models::contract::Condition::trigger_value),
    attr("comparison", &models::contract::Condition::comparison),
};

template <>
inline constexpr auto kRecord<models::contract::ConditionOrder> = RecordInfo{"ConditionOrder"};
template <>
inline constexpr auto kFields<models::contract::ConditionOrder> = FieldList{
    attr("buy_sell", &models::contract::ConditionOrder::buy_sell),
    attr("symbol", &models::contract::ConditionOrder::symbol),
    attr("price", &models::contract::ConditionOrder::price),
    attr("quantity", &models::contract::ConditionOrder::quantity),
    attr("market_type", &models::contract::ConditionOrder::market_type),
    attr("price_type", &models::contract::ConditionOrder::price_type),
    attr("time_in_force", &models::contract::ConditionOrder::time_in_force),
    attr("order_type", &models::contract::ConditionOrder::order_type),
};

template <>
inline constexpr auto kRecord<models::contract::FutOptConditionOrder> = RecordInfo{"FutOptConditionOrder"};
template <>
inline constexpr auto kFields<models::contract::FutOptConditionOrder> = FieldList{
    attr("market_type", &models::contract::FutOptConditionOrder::market_type),
    attr("buy_sell", &models::contract::FutOptConditionOrder::buy_sell),
    attr("symbol", &models::contract::FutOptConditionOrder::symbol),
    attr("price_type", &models::contract::FutOptConditionOrder::price_type),
    attr("price", &models::contract::FutOptConditionOrder::price),
    attr("lot", &models::contract::FutOptConditionOrder::lot),
    attr("time_in_force", &models::contract::FutOptConditionOrder::time_in_force).documented("ROD/FOK/IOC"),
    attr("order_type", &models::contract::FutOptConditionOrder::order_type),
};

namespace contract_detail {
template <typename R>
inline constexpr auto kTPSLOrderFields = FieldList{
    attr("time_in_force", &R::time_in_force).documented("ROD/FOK/IOC"),
    attr("price_type", &R::price_type),
    attr("order_type", &R::order_type),
    attr("target_price", &R::target_price),
    attr("price", &R::price),
    attr("trigger", &R::trigger).documented("trigger"),
};
template <typename R>
inline constexpr auto kTPSLWrapperFields = FieldList{
    attr("stop_sign", &R::stop_sign),
    attr("tp", &R::tp).printed(Print::OneLine),
    attr("sl", &R::sl).printed(Print::OneLine),
    attr("end_date", &R::end_date),
    attr("intraday", &R::intraday).printed(Print::PyBool),
};
}  // namespace contract_detail

// The children and wrappers show their optional values bare: "600", BidPrice, True.
template <>
inline constexpr auto kRecord<models::contract::TPSLOrder> = RecordInfo{"TPSLOrder", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::contract::TPSLOrder> =
    contract_detail::kTPSLOrderFields<models::contract::TPSLOrder>;
template <>
inline constexpr auto kRecord<models::contract::FutOptTPSLOrder> =
    RecordInfo{"FutOptTPSLOrder", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::contract::FutOptTPSLOrder> =
    contract_detail::kTPSLOrderFields<models::contract::FutOptTPSLOrder>;
template <>
inline constexpr auto kRecord<models::contract::TPSLWrapper> = RecordInfo{"TPSLWrapper", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::contract::TPSLWrapper> =
    contract_detail::kTPSLWrapperFields<models::contract::TPSLWrapper>;
template <>
inline constexpr auto kRecord<models::contract::FutOptTPSLWrapper> =
    RecordInfo{"FutOptTPSLWrapper", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::contract::FutOptTPSLWrapper> =
    contract_detail::kTPSLWrapperFields<models::contract::FutOptTPSLWrapper>;

}  // namespace kavro::util

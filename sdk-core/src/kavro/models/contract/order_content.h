#pragma once
// One order for the smart-order service (OrderContent): what a condition order, a take-profit or
// stop-loss child and a stop part place when they fire, and the checks an operation runs on the
// caller's order before any of it is built.
//
// A content is built from the caller's order (stock_order_content, futopt_order_content), then
// given the account and user fields (fill_content_account); the children copy it from there
// (kavro/models/contract/child_order.h).
//
// Pure functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/models/auth/account.h"
#include "kavro/models/auth/login_reply.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/day_trade.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

struct OrderContent {
  std::string id;  // "ID": the user's personal ID
  std::string acno;
  std::optional<std::string> broker_id;
  std::string buy_sell;
  std::optional<std::string> buy_sell2;
  std::string convert_kind = "0";
  std::int32_t convert_value = 0;
  std::optional<std::string> offset_type;
  std::optional<std::int32_t> diff;
  std::optional<std::string> gpid;
  std::optional<std::string> gpid2;
  std::optional<std::string> leading_code;
  std::string market_type;
  std::string notify = "O";
  std::optional<std::string> open_offset_kind;
  std::optional<std::string> order_cond;
  std::optional<std::string> order_kind;
  std::int32_t price = 0;  // the price code: hundredths
  std::string price_mark;
  std::optional<std::int32_t> amount;
  std::int64_t stock_nos = 0;
  std::optional<std::int32_t> stock_nos_limit;
  std::optional<std::int32_t> tel_no;
  std::string ticket_id;
  std::optional<std::string> ticket_id2;
  std::string unit;
  std::optional<std::string> day_trade_id;
  std::string ip_address;
  std::string input_mark = "0";
};

// "B" for Buy, "S" for Sell; the fallback members are UnsupportedUndefinedError.
std::expected<std::string, ContractError> contract_side_code(BSAction side);
// ROD " " (one blank), FOK "1", IOC "2"; the fallback members are OrderTypeNotMatchForContractError.
std::expected<std::string, ContractError> contract_time_in_force_code(TimeInForce time_in_force);

// The price code of a price type and price: for a limit price its hundredfold cut toward zero; 0 for
// every other price type and for a price that is no decimal. A number whose code does not fit in 32
// bits (or whose hundredfold does not fit the decimal type at all) is PriceFormatError.
std::expected<std::int32_t, GeneralError> price_code(bool is_limit, const std::optional<std::string>& price);

// The service's product text of a futures/options order symbol: options keep their last 7 bytes,
// futures their expiry (spelled out when the symbol ends in a month letter and year digit), with
// the product part before them replaced by its code where it has one. A cut inside a multi-byte
// character is ParamError naming "symbol".
std::expected<std::string, GeneralError> futopt_ticket_id(std::string_view symbol,
                                                          FutOptConditionMarketType market_type);

// The content of the caller's order before the account and user are filled in. Refused: the
// fallback side or time in force (ContractError), a price whose code cannot be formed; for
// futures/options an order without a lot (ParamError naming "lot") and a bad symbol cut.
std::expected<OrderContent, GeneralError> stock_order_content(const ConditionOrder& order);
std::expected<OrderContent, GeneralError> futopt_order_content(const FutOptConditionOrder& order);

// "acno" and "unit" from the account, "ID" the user's ptid, "IPAddress" the login address (empty
// when the login record carries none).
void fill_content_account(OrderContent& content, const auth::Account& account,
                          const auth::PersonalInfo& user);

// The rules on the caller's order, first failure wins; each failure is the OrderCheckError itself.
std::expected<void, GeneralError> check_condition_order(const ConditionOrder& order);
std::expected<void, GeneralError> check_futopt_condition_order(const FutOptConditionOrder& order);

// The closing counterpart of a day trade's order: a copy of the main content (after
// fill_content_account) on the other side ("offsetType" "0"), at the day trade's price and price
// type, with the closing order kind (Stock "0", Margin "2", Short "1", DayTrade "0"). Refused: a
// main side of a fallback member (UnsupportedUndefinedError), a price whose code cannot be formed.
std::expected<OrderContent, GeneralError> day_trade_exit_content(const OrderContent& main,
                                                                 const ConditionOrder& order,
                                                                 const ConditionDayTrade& day_trade);

// A closing order at a limit needs a price to send: a Limit without price is NoPriceError, a price
// that is not a number of at most two places PriceFormatError. Other price types pass.
std::expected<void, GeneralError> check_condition_day_trade(const ConditionDayTrade& day_trade);

// The account type must be exactly "stock" / "futopt": AccountTypeError otherwise.
std::expected<void, GeneralError> require_stock_account(const auth::Account& account);
std::expected<void, GeneralError> require_futopt_account(const auth::Account& account);

}  // namespace kavro::models::contract

namespace kavro::util {

namespace contract_detail {
// The content keys the service expects even without a value, as null.
template <typename T>
std::optional<Json> value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace contract_detail

template <>
inline constexpr auto kRecord<models::contract::OrderContent> = RecordInfo{"OrderContent"};
template <>
inline constexpr auto kFields<models::contract::OrderContent> = FieldList{
    field("ID", "id", &models::contract::OrderContent::id),
    field("acno", "acno", &models::contract::OrderContent::acno),
    field("brokerId", "broker_id", &models::contract::OrderContent::broker_id, kOptional),
    field("buySell", "buy_sell", &models::contract::OrderContent::buy_sell),
    field("buySell2", "buy_sell2", &models::contract::OrderContent::buy_sell2, kOptional),
    field("convertKind", "convert_kind", &models::contract::OrderContent::convert_kind),
    field("convertValue", "convert_value", &models::contract::OrderContent::convert_value),
    field("offsetType", "offset_type", &models::contract::OrderContent::offset_type, kOptional),
    field("diff", "diff", &models::contract::OrderContent::diff, kOptional),
    field("gpid", "gpid", &models::contract::OrderContent::gpid, kOptional),
    field("gpid2", "gpid2", &models::contract::OrderContent::gpid2, kOptional),
    field("leadingCode", "leading_code", &models::contract::OrderContent::leading_code, kOptional),
    field("marketType", "market_type", &models::contract::OrderContent::market_type),
    field("notify", "notify", &models::contract::OrderContent::notify),
    field("openOffsetKind", "open_offset_kind", &models::contract::OrderContent::open_offset_kind, kOptional),
    field("orderCond", "order_cond", &models::contract::OrderContent::order_cond, kOptional)
        .write_with(&contract_detail::value_or_null<std::string>),
    field("orderKind", "order_kind", &models::contract::OrderContent::order_kind, kOptional)
        .write_with(&contract_detail::value_or_null<std::string>),
    field("price", "price", &models::contract::OrderContent::price),
    field("priceMark", "price_mark", &models::contract::OrderContent::price_mark),
    field("amount", "amount", &models::contract::OrderContent::amount, kOptional)
        .write_with(&contract_detail::value_or_null<std::int32_t>),
    field("stockNos", "stock_nos", &models::contract::OrderContent::stock_nos),
    field("stockNosLimit", "stock_nos_limit", &models::contract::OrderContent::stock_nos_limit, kOptional)
        .write_with(&contract_detail::value_or_null<std::int32_t>),
    field("telNo", "tel_no", &models::contract::OrderContent::tel_no, kOptional)
        .write_with(&contract_detail::value_or_null<std::int32_t>),
    field("ticketID", "ticket_id", &models::contract::OrderContent::ticket_id),
    field("ticketID2", "ticket_id2", &models::contract::OrderContent::ticket_id2, kOptional),
    field("unit", "unit", &models::contract::OrderContent::unit),
    field("dayTradeID", "day_trade_id", &models::contract::OrderContent::day_trade_id, kOptional)
        .write_with(&contract_detail::value_or_null<std::string>),
    field("IPAddress", "ip_address", &models::contract::OrderContent::ip_address),
    field("InputMark", "input_mark", &models::contract::OrderContent::input_mark),
};

}  // namespace kavro::util

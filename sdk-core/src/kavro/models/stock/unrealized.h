#pragma once
// The unrealized gains and losses of one stock account, one record per open position. On the wire
// a record is an object by key or an array of its eleven values in key order (`Unrealized`); the
// model `UnrealizedData` holds the same values and prints `branch_no` before `account`.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/constants.h"
#include "kavro/error.h"
#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::stock {

// The wire record.
struct Unrealized {
  std::string date;
  std::string account;
  std::string branch_no;
  std::string stock_no;
  BSAction buy_sell = BSAction::UnDefined;
  OrderType order_type = OrderType::UnDefined;
  double cost_price = 0;
  std::int64_t tradable_qty = 0;
  std::int64_t today_qty = 0;
  std::int64_t unrealized_profit = 0;
  std::int64_t unrealized_loss = 0;
};

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct UnrealizedData {
  std::string date;
  std::string branch_no;
  std::string account;
  std::string stock_no;
  BSAction buy_sell = BSAction::UnDefined;
  OrderType order_type = OrderType::UnDefined;
  double cost_price = 0;
  std::int64_t tradable_qty = 0;
  std::int64_t today_qty = 0;
  std::int64_t unrealized_profit = 0;
  std::int64_t unrealized_loss = 0;
  bool operator==(const UnrealizedData&) const = default;
};

// The wrapper of the reply: the records sit at "/XBBASLDRS/0/XBBASSETS/XBBASSETS" inside it.
struct UnrealizedResponse {
  std::optional<util::Json> xbbasldrs;
};

// The records of an unrealized gains reply, in reply order. A reply that is not the wrapper fails
// with the reader's message; no wrapper value, or no list at the pointer, gives an empty list; a
// record that cannot be read fails with ResponseParseError (no partial list).
std::expected<std::vector<UnrealizedData>, GeneralError> unrealized_from_reply(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::Unrealized> = RecordInfo{"Unrealized"};
template <>
inline constexpr auto kFields<models::stock::Unrealized> = std::tuple{
    field("date", "date", &models::stock::Unrealized::date),
    field("sett", "account", &models::stock::Unrealized::account),
    field("comp", "branch_no", &models::stock::Unrealized::branch_no).read_with(&models::number_to_string),
    field("symb", "stock_no", &models::stock::Unrealized::stock_no),
    field("losh", "buy_sell", &models::stock::Unrealized::buy_sell),
    field("astr", "order_type", &models::stock::Unrealized::order_type),
    field("aspr", "cost_price", &models::stock::Unrealized::cost_price),
    field("asvs", "tradable_qty", &models::stock::Unrealized::tradable_qty),
    field("assh", "today_qty", &models::stock::Unrealized::today_qty),
    field("jodo30060", "unrealized_profit", &models::stock::Unrealized::unrealized_profit),
    field("joco30060", "unrealized_loss", &models::stock::Unrealized::unrealized_loss),
};

template <>
inline constexpr auto kRecord<models::stock::UnrealizedData> = RecordInfo{"UnrealizedData"};
template <>
inline constexpr auto kFields<models::stock::UnrealizedData> = std::tuple{
    attr("date", &models::stock::UnrealizedData::date),
    attr("branch_no", &models::stock::UnrealizedData::branch_no),
    attr("account", &models::stock::UnrealizedData::account),
    attr("stock_no", &models::stock::UnrealizedData::stock_no),
    attr("buy_sell", &models::stock::UnrealizedData::buy_sell),
    attr("order_type", &models::stock::UnrealizedData::order_type),
    attr("cost_price", &models::stock::UnrealizedData::cost_price),
    attr("tradable_qty", &models::stock::UnrealizedData::tradable_qty),
    attr("today_qty", &models::stock::UnrealizedData::today_qty),
    attr("unrealized_profit", &models::stock::UnrealizedData::unrealized_profit),
    attr("unrealized_loss", &models::stock::UnrealizedData::unrealized_loss),
};

template <>
inline constexpr auto kRecord<models::stock::UnrealizedResponse> = RecordInfo{"UnrealizedResponse"};
template <>
inline constexpr auto kFields<models::stock::UnrealizedResponse> = std::tuple{
    field("XBBASLDRS", "xbbasldrs", &models::stock::UnrealizedResponse::xbbasldrs, kOptional),
};

}  // namespace kavro::util

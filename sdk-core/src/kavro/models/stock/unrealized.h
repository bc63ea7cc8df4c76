#pragma once
// The unrealized gains and losses of one stock account, one record per open position. On the wire
// a record ("Unrealized" in the reader's messages) is an object by key or an array of its eleven
// values in key order, `sett` (the account) before `comp` (the branch); `UnrealizedData` holds the
// same values and shows `branch_no` before `account`.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// The account number as read, before the branch; empty once the record is read.
struct UnrealizedSources {
  std::string sett;
  bool operator==(const UnrealizedSources&) const = default;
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
  UnrealizedSources sources{};
  bool operator==(const UnrealizedData&) const = default;
};

// Moves the account number of a freshly read record into place.
void finish(UnrealizedData& record);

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

// The account number is read as an input where the gateway lists it, so that the reader meets the
// keys (and the array its values) in the gateway's order while the record shows the branch first.
template <>
inline constexpr auto kRecord<models::stock::UnrealizedData> =
    RecordInfo{"UnrealizedData", OptionalStyle::Wrapped, RepeatedKeys::LastWins, "Unrealized"};
template <>
inline constexpr auto kFields<models::stock::UnrealizedData> = FieldList{
    field("date", "date", &models::stock::UnrealizedData::date),
    input("sett", &models::stock::UnrealizedData::sources, &models::stock::UnrealizedSources::sett,
          kRequired),
    field("comp", "branch_no", &models::stock::UnrealizedData::branch_no)
        .read_with(&models::number_to_string),
    attr("account", &models::stock::UnrealizedData::account),
    field("symb", "stock_no", &models::stock::UnrealizedData::stock_no),
    field("losh", "buy_sell", &models::stock::UnrealizedData::buy_sell),
    field("astr", "order_type", &models::stock::UnrealizedData::order_type),
    field("aspr", "cost_price", &models::stock::UnrealizedData::cost_price),
    field("asvs", "tradable_qty", &models::stock::UnrealizedData::tradable_qty),
    field("assh", "today_qty", &models::stock::UnrealizedData::today_qty),
    field("jodo30060", "unrealized_profit", &models::stock::UnrealizedData::unrealized_profit),
    field("joco30060", "unrealized_loss", &models::stock::UnrealizedData::unrealized_loss),
};

template <>
inline constexpr auto kRecord<models::stock::UnrealizedResponse> = RecordInfo{"UnrealizedResponse"};
template <>
inline constexpr auto kFields<models::stock::UnrealizedResponse> = FieldList{
    field("XBBASLDRS", "xbbasldrs", &models::stock::UnrealizedResponse::xbbasldrs, kOptional),
};

}  // namespace kavro::util

#pragma once
// One stock fill of a trading account, from the fill-history reply and from the pushed fill
// reports (whose bodies hold further keys of their own, which the reader skips).
//
// Pure values and functions (the code readers write their info lines); callable from any thread:
// the incoming-message handler reads pushed fills with read_filled_data.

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

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct FilledData {
  std::string date;
  std::string branch_no;
  std::string account;
  std::string order_no;
  std::string stock_no;
  BSAction buy_sell = BSAction::UnDefined;
  OrderType order_type = OrderType::UnDefined;
  std::optional<std::string> seq_no;
  std::string filled_no;
  double filled_avg_price = 0;
  std::int32_t filled_qty = 0;
  double filled_price = 0;
  std::string filled_time;
  std::optional<std::string> user_def;
  bool operator==(const FilledData&) const = default;
};

// The wrapper of the fill-history reply; the fills sit in "XBFTXFILS" inside "XBFTXFILS".
struct FilledResponse {
  std::optional<util::Json> xbftxfils;
};

// One fill record: an object by its keys (others skipped; `txse` and `clor` may be missing) or a
// list of the fourteen values in field order. The failure is the JSON reader's.
std::expected<FilledData, util::JsonError> read_filled_data(const util::Json& value);

// The fills of a fill-history reply in order. A reply that is not the wrapper at all gives an empty
// list; a missing list EmptyTargetResponseError ("查無資料"); a list that is not a JSON list or a
// fill that cannot be read ResponseParseError with the reader's message (no partial list).
std::expected<std::vector<FilledData>, GeneralError> filled_data_from_reply(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::stock::FilledData> =
    RecordInfo{"FilledData", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::stock::FilledData> = FieldList{
    field("date", "date", &::kavro::models::stock::FilledData::date),
    field("comp", "branch_no", &::kavro::models::stock::FilledData::branch_no)
        .read_with(&::kavro::models::number_to_string),
    field("sett", "account", &::kavro::models::stock::FilledData::account),
    field("comm", "order_no", &::kavro::models::stock::FilledData::order_no),
    field("symb", "stock_no", &::kavro::models::stock::FilledData::stock_no),
    field("losh", "buy_sell", &::kavro::models::stock::FilledData::buy_sell),
    field("txtr", "order_type", &::kavro::models::stock::FilledData::order_type),
    field("txse", "seq_no", &::kavro::models::stock::FilledData::seq_no, kOptional),
    field("fxse", "filled_no", &::kavro::models::stock::FilledData::filled_no),
    field("agpr", "filled_avg_price", &::kavro::models::stock::FilledData::filled_avg_price),
    field("agsh", "filled_qty", &::kavro::models::stock::FilledData::filled_qty),
    field("fxpr", "filled_price", &::kavro::models::stock::FilledData::filled_price),
    field("fxtm", "filled_time", &::kavro::models::stock::FilledData::filled_time),
    field("clor", "user_def", &::kavro::models::stock::FilledData::user_def, kOptional),
};

template <>
inline constexpr auto kRecord<::kavro::models::stock::FilledResponse> = RecordInfo{"FilledResponse"};
template <>
inline constexpr auto kFields<::kavro::models::stock::FilledResponse> = FieldList{
    field("XBFTXFILS", "XBFTXFILS", &::kavro::models::stock::FilledResponse::xbftxfils, kOptional),
};

}  // namespace kavro::util

#pragma once
// One futures/options fill of a trading account, from the fill-history reply ("XBFTXFILS" inside
// "XBFTXFILS") and from the pushed fill reports (whose bodies carry further keys, which the reader
// skips).
//
// Pure values and functions (the code readers write their info lines); callable from any thread:
// the incoming-message handler reads pushed fills with read_futopt_filled_records.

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

namespace kavro::models::futopt {

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct FutOptFilledData {
  std::string date;
  std::string branch_no;
  std::string account;
  std::string order_no;
  std::string symbol;
  BSAction buy_sell = BSAction::UnDefined;
  FutOptOrderType order_type = FutOptOrderType::UnDefined;
  std::optional<std::string> seq_no;
  std::optional<std::string> user_def;
  std::string filled_no;
  double filled_avg_price = 0;
  std::int32_t filled_lot = 0;
  double filled_price = 0;
  std::string filled_time;
  std::optional<std::string> expiry_date;
  std::optional<double> strike_price;  // the wire's tenths, divided
  std::optional<CallPut> call_put;
  std::optional<std::string> symbol_leg2;
  std::optional<std::string> expiry_date_leg2;
  std::optional<double> strike_price_leg2;
  std::optional<CallPut> call_put_leg2;
  std::optional<BSAction> buy_sell_leg2;
  bool operator==(const FutOptFilledData&) const = default;
};

// One fill record: an object by its keys (unknown keys skipped, repeated keys refused) or a list
// of the 22 values in field order. The failure is the JSON reader's, or the strict call/put
// reader's for a code other than 0, 1 and 2.
std::expected<FutOptFilledData, util::JsonError> read_futopt_filled_records(const util::Json& value);

// The fills of a fill-history reply in order. A reply that is not the wrapper record at all gives
// an empty list; no wrapper value, no "XBFTXFILS" inside it or a value there that is not a list
// EmptyTargetResponseError ("查無資料"); a fill that cannot be read ResponseParseError with the
// reader's message (no partial list).
std::expected<std::vector<FutOptFilledData>, GeneralError> futopt_filled_data_from_reply(
    const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptFilledData> =
    RecordInfo{"FutOptFilledData", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptFilledData> = FieldList{
    field("date", "date", &::kavro::models::futopt::FutOptFilledData::date),
    field("comp", "branch_no", &::kavro::models::futopt::FutOptFilledData::branch_no)
        .read_with(&::kavro::models::number_to_string),
    field("sett", "account", &::kavro::models::futopt::FutOptFilledData::account),
    field("comm", "order_no", &::kavro::models::futopt::FutOptFilledData::order_no),
    field("symb", "symbol", &::kavro::models::futopt::FutOptFilledData::symbol),
    field("losh", "buy_sell", &::kavro::models::futopt::FutOptFilledData::buy_sell),
    field("txtr", "order_type", &::kavro::models::futopt::FutOptFilledData::order_type),
    field("txse", "seq_no", &::kavro::models::futopt::FutOptFilledData::seq_no, kOptional),
    field("clor", "user_def", &::kavro::models::futopt::FutOptFilledData::user_def, kOptional),
    field("fxse", "filled_no", &::kavro::models::futopt::FutOptFilledData::filled_no),
    field("agpr", "filled_avg_price", &::kavro::models::futopt::FutOptFilledData::filled_avg_price),
    field("agsh", "filled_lot", &::kavro::models::futopt::FutOptFilledData::filled_lot),
    field("fxpr", "filled_price", &::kavro::models::futopt::FutOptFilledData::filled_price),
    field("fxtm", "filled_time", &::kavro::models::futopt::FutOptFilledData::filled_time),
    field("exdt", "expiry_date", &::kavro::models::futopt::FutOptFilledData::expiry_date, kOptional)
        .read_with(&::kavro::models::optional_integer_to_string)
        .documented("到期日"),
    field("stpr", "strike_price", &::kavro::models::futopt::FutOptFilledData::strike_price, kOptional)
        .read_with(&::kavro::models::optional_tenths_to_f64)
        .documented("履約價"),
    field("capu", "call_put", &::kavro::models::futopt::FutOptFilledData::call_put, kOptional)
        .read_with(&::kavro::models::parse_call_put_strict),
    field("sesy", "symbol_leg2", &::kavro::models::futopt::FutOptFilledData::symbol_leg2, kOptional)
        .documented("商品代碼2"),
    field("seed", "expiry_date_leg2", &::kavro::models::futopt::FutOptFilledData::expiry_date_leg2, kOptional)
        .read_with(&::kavro::models::optional_integer_to_string)
        .documented("到期月份2"),
    field("sesp", "strike_price_leg2", &::kavro::models::futopt::FutOptFilledData::strike_price_leg2,
          kOptional)
        .read_with(&::kavro::models::optional_tenths_to_f64)
        .documented("履約價2"),
    field("secp", "call_put_leg2", &::kavro::models::futopt::FutOptFilledData::call_put_leg2, kOptional)
        .read_with(&::kavro::models::parse_call_put_strict)
        .documented("買賣權2"),
    field("sels", "buy_sell_leg2", &::kavro::models::futopt::FutOptFilledData::buy_sell_leg2, kOptional)
        .documented("買賣別2"),
};

}  // namespace kavro::util

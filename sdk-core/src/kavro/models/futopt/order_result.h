#pragma once
// Futures/options order records: the reply to a single or batch command, the lists of the order
// queries, and every pushed order report or order change.
//
// A record is read through its table (by key from an object, by position from a list of 43 or 44
// values); the values it shows worked out from several wire values (market type, status,
// pre-order flag, last time, error text, the per-lot prices of fill records) are read into its
// sources and worked out by finish() (kavro/models/order_record.h).
//
// Pure values and functions (the market-type rule writes info lines); callable from any thread:
// the incoming-message handler reads pushed reports with deserialize_futopt_order_result.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/detail_wrapper.h"
#include "kavro/models/enum_codec.h"
#include "kavro/models/order_record.h"
#include "kavro/models/readers.h"
#include "logging/targets.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

using ::kavro::models::kPriceStabilisationCode;
using ::kavro::models::kPriceStabilisationText;

// One change record of an order. Python: read-only attributes, no text form of its own.
struct FutOptOrderDetail {
  std::optional<std::int32_t> function_type;
  std::string modified_time;
  std::optional<std::int64_t> before_lot;
  std::optional<std::int64_t> after_lot;
  std::optional<double> before_price;
  std::optional<double> after_price;
  std::optional<double> filled_money;
  std::optional<std::string> error_message;
  std::optional<std::int32_t> status;
  std::optional<std::string> err_msg;
  bool operator==(const FutOptOrderDetail&) const = default;
};

// A futures/options order as the SDK shows it. Python: every attribute readable and settable;
// repr and str give the multi-line text form.
struct FutOptOrderResult {
  std::optional<std::int32_t> function_type;
  std::string date;
  std::string seq_no;
  std::string branch_no;
  std::string account;
  std::optional<std::string> order_no;
  std::optional<std::int32_t> asset_type;
  std::optional<std::string> market;
  FutOptMarketType market_type = FutOptMarketType::UnDefined;
  std::optional<std::string> symbol;
  std::optional<std::int32_t> unit;
  std::optional<std::string> currency;
  std::optional<std::string> expiry_date;
  std::optional<double> strike_price;
  std::optional<CallPut> call_put;
  std::optional<BSAction> buy_sell;
  std::optional<std::string> symbol_leg2;
  std::optional<std::string> expiry_date_leg2;
  std::optional<double> strike_price_leg2;
  std::optional<CallPut> call_put_leg2;
  std::optional<BSAction> buy_sell_leg2;
  std::optional<FutOptPriceType> price_type;
  std::optional<double> price;
  std::optional<double> after_price;
  std::optional<std::int64_t> lot;
  std::optional<std::int32_t> after_lot;
  std::optional<TimeInForce> time_in_force;
  std::optional<FutOptOrderType> order_type;
  std::optional<std::int32_t> status;
  bool is_pre_order = false;
  std::optional<FutOptPriceType> after_price_type;
  std::optional<std::int32_t> filled_lot;
  std::optional<double> filled_money;
  std::optional<std::int32_t> before_lot;
  std::optional<double> before_price;
  std::optional<std::string> user_def;
  std::string last_time;
  std::optional<std::vector<FutOptOrderDetail>> details;
  std::optional<std::string> error_message;
  OrderSources sources;  // empty once finished
  bool operator==(const FutOptOrderResult&) const = default;
};

// The market type from `domn`, `lino` and `sess`, with its info lines.
FutOptMarketType futopt_market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                                       std::optional<std::int32_t> sess);

// The finishing of a freshly read record (kavro/models/order_record.h).
FutOptMarketType market_type_of(const FutOptOrderResult& record);
void finish_detail(FutOptOrderDetail& detail);

// Reads one order record (an object by key, an array by position). The failure is the JSON
// reader's, or the strict call/put reader's. No partial record.
std::expected<FutOptOrderResult, util::JsonError> deserialize_futopt_order_result(const util::Json& value);

// A list of order records in order; the first record that fails fails the list, and a value that
// is not a list fails.
std::expected<std::vector<FutOptOrderResult>, util::JsonError> read_futopt_order_result_list(
    const util::Json& value);

// The order record of a single-command reply ("/XBFTXORD"). Nothing there: EmptyTargetResponseError
// ("查無資料"); a record that cannot be read: ResponseParseError with the reader's message.
std::expected<FutOptOrderResult, GeneralError> futopt_order_result_from_reply(util::Json reply);
// The same from the text of the reply's "XBFTXORD" member (nothing: none there).
std::expected<FutOptOrderResult, GeneralError> futopt_order_result_from_record_text(
    std::optional<std::string_view> record);

// The order records of a batch-command reply ("/XBFTXORDS/XBFTXORDS") in reply order, as above.
std::expected<std::vector<FutOptOrderResult>, GeneralError> futopt_order_results_from_batch_reply(
    util::Json reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderDetail> =
    RecordInfo{"FutOptOrderDetail", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderDetail> = FieldList{
    field("tttp", "function_type", &::kavro::models::futopt::FutOptOrderDetail::function_type, kOptional),
    field("tttm", "modified_time", &::kavro::models::futopt::FutOptOrderDetail::modified_time),
    field("ttov", "before_lot", &::kavro::models::futopt::FutOptOrderDetail::before_lot, kOptional),
    field("ttva", "after_lot", &::kavro::models::futopt::FutOptOrderDetail::after_lot, kOptional),
    field("ttor", "before_price", &::kavro::models::futopt::FutOptOrderDetail::before_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttra", "after_price", &::kavro::models::futopt::FutOptOrderDetail::after_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    attr("filled_money", &::kavro::models::futopt::FutOptOrderDetail::filled_money),
    // Only the price stabilisation code shows, as its text.
    field("ttck", "error_message", &::kavro::models::futopt::FutOptOrderDetail::error_message, kOptional)
        .read_with(&::kavro::models::price_stabilisation_reading),
    field("ttst", "status", &::kavro::models::futopt::FutOptOrderDetail::status, kOptional),
    field("ttec", "err_msg", &::kavro::models::futopt::FutOptOrderDetail::err_msg, kOptional),
};

// The values shown are in the order the gateway lists them, but for `after_price_type`, whose
// place in the array form is fixed; the sources sit among them in their places.
template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderResult> =
    RecordInfo{"FutOptOrderResult", OptionalStyle::Bare, RepeatedKeys::Refuse, "FutOptOrderResultHidden"};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderResult> = FieldList{
    field("_oxtp", "function_type", &::kavro::models::futopt::FutOptOrderResult::function_type, kOptional),
    input("domn", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::domn,
          kRequired),
    field("date", "date", &::kavro::models::futopt::FutOptOrderResult::date).documented("日期 v"),
    input("lino", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::lino),
    input("sess", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::sess),
    field("txse", "seq_no", &::kavro::models::futopt::FutOptOrderResult::seq_no),
    field("comp", "branch_no", &::kavro::models::futopt::FutOptOrderResult::branch_no)
        .read_with(&::kavro::models::number_to_string)
        .documented("帳號"),
    field("sett", "account", &::kavro::models::futopt::FutOptOrderResult::account).documented("帳號"),
    field("comm", "order_no", &::kavro::models::futopt::FutOptOrderResult::order_no, kOptional)
        .documented("委託書號 v"),
    field("asty", "asset_type", &::kavro::models::futopt::FutOptOrderResult::asset_type, kOptional)
        .documented("資產類別"),
    field("mark", "market", &::kavro::models::futopt::FutOptOrderResult::market, kOptional)
        .documented("市場 v"),
    attr("market_type", &::kavro::models::futopt::FutOptOrderResult::market_type).documented("市場"),
    field("symb", "symbol", &::kavro::models::futopt::FutOptOrderResult::symbol, kOptional)
        .documented("商品代碼 v"),
    field("txun", "unit", &::kavro::models::futopt::FutOptOrderResult::unit, kOptional)
        .documented("交易單位"),
    field("curr", "currency", &::kavro::models::futopt::FutOptOrderResult::currency, kOptional)
        .documented("幣別"),
    field("exdt", "expiry_date", &::kavro::models::futopt::FutOptOrderResult::expiry_date, kOptional)
        .read_with(&::kavro::models::optional_integer_to_string)
        .documented("到期日"),
    field("stpr", "strike_price", &::kavro::models::futopt::FutOptOrderResult::strike_price, kOptional)
        .read_with(&::kavro::models::optional_tenths_to_f64)
        .documented("履約價"),
    field("capu", "call_put", &::kavro::models::futopt::FutOptOrderResult::call_put, kOptional)
        .read_with(&::kavro::models::parse_call_put_strict),
    field("losh", "buy_sell", &::kavro::models::futopt::FutOptOrderResult::buy_sell, kOptional)
        .documented("買賣別  v"),
    field("sesy", "symbol_leg2", &::kavro::models::futopt::FutOptOrderResult::symbol_leg2, kOptional)
        .documented("商品代碼2"),
    field("seed", "expiry_date_leg2", &::kavro::models::futopt::FutOptOrderResult::expiry_date_leg2,
          kOptional)
        .read_with(&::kavro::models::optional_integer_to_string)
        .documented("到期月份2"),
    field("sesp", "strike_price_leg2", &::kavro::models::futopt::FutOptOrderResult::strike_price_leg2,
          kOptional)
        .read_with(&::kavro::models::optional_tenths_to_f64)
        .documented("履約價2"),
    field("secp", "call_put_leg2", &::kavro::models::futopt::FutOptOrderResult::call_put_leg2, kOptional)
        .read_with(&::kavro::models::parse_call_put_strict)
        .documented("買賣權2"),
    field("sels", "buy_sell_leg2", &::kavro::models::futopt::FutOptOrderResult::buy_sell_leg2, kOptional)
        .documented("買賣別2"),
    field("txpt", "price_type", &::kavro::models::futopt::FutOptOrderResult::price_type, kOptional),
    field("txpr", "price", &::kavro::models::futopt::FutOptOrderResult::price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("價格 v"),
    field("txvp", "after_price", &::kavro::models::futopt::FutOptOrderResult::after_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("有效價格"),
    field("txsh", "lot", &::kavro::models::futopt::FutOptOrderResult::lot, kOptional),
    field("txvs", "after_lot", &::kavro::models::futopt::FutOptOrderResult::after_lot, kOptional)
        .documented("有效股數"),
    field("txcn", "time_in_force", &::kavro::models::futopt::FutOptOrderResult::time_in_force, kOptional)
        .documented("條件別 v"),
    field("txtr", "order_type", &::kavro::models::futopt::FutOptOrderResult::order_type, kOptional)
        .documented("交易別"),
    input("txst", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::txst),
    input("ttst", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::ttst),
    attr("status", &::kavro::models::futopt::FutOptOrderResult::status).documented("狀態"),
    attr("is_pre_order", &::kavro::models::futopt::FutOptOrderResult::is_pre_order).documented("是否預約單"),
    field("ttpt", "after_price_type", &::kavro::models::futopt::FutOptOrderResult::after_price_type,
          kOptional)
        .at_position(37)
        .documented("異動後委託價格別"),
    field("txex", "filled_lot", &::kavro::models::futopt::FutOptOrderResult::filled_lot, kOptional)
        .documented("成交股/口數 v"),
    field("txem", "filled_money", &::kavro::models::futopt::FutOptOrderResult::filled_money, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("成交價金"),
    input("txtm", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::txtm),
    field("ttov", "before_lot", &::kavro::models::futopt::FutOptOrderResult::before_lot, kOptional)
        .documented("原始有效股數"),
    field("ttor", "before_price", &::kavro::models::futopt::FutOptOrderResult::before_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("原始有效價格"),
    field("clor", "user_def", &::kavro::models::futopt::FutOptOrderResult::user_def, kOptional),
    input("tttm", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::tttm),
    input("ttec", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::ttec),
    input("txec", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::txec),
    input("ttck", &::kavro::models::futopt::FutOptOrderResult::sources, &::kavro::models::OrderSources::ttck),
    attr("last_time", &::kavro::models::futopt::FutOptOrderResult::last_time).documented("異動時間"),
    field("XBFTXSTTS", "details", &::kavro::models::futopt::FutOptOrderResult::details, kOptionalTrailing)
        .read_with(&::kavro::models::lenient_details<::kavro::models::futopt::FutOptOrderDetail>)
        .printed(Print::MultiLine),
    attr("error_message", &::kavro::models::futopt::FutOptOrderResult::error_message),
};

}  // namespace kavro::util

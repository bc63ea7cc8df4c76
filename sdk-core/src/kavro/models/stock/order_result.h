#pragma once
// Stock order records: the reply to a place, modify or cancel command, each record of a batch reply
// or of an order query, and every pushed order report or order change.
//
// A record is read through its table (by key from an object, by position from a list of 33 or 34
// values); the values it shows worked out from several wire values (market type, status,
// pre-order flag, last time, error text, the per-unit prices of fill records) are read into its
// sources and worked out by finish() (kavro/models/order_record.h).
//
// Pure values and functions (the market-type rule writes info lines); callable from any thread:
// the incoming-message handler reads pushed reports with deserialize_order_result.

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

namespace kavro::models::stock {

// The asset type that every stock modification and cancel sends ("asty").
inline constexpr std::string_view kAssetTypeStock = "1";

// One modification record of an order. Python: read-only attributes, no text form of its own.
struct OrderDetail {
  std::optional<std::int32_t> function_type;
  std::string modified_time;
  std::optional<std::int64_t> before_qty;
  std::optional<std::int64_t> after_qty;
  std::optional<double> before_price;
  std::optional<double> after_price;
  std::optional<double> filled_money;
  std::optional<std::int32_t> status;
  std::optional<std::string> err_msg;
  bool operator==(const OrderDetail&) const = default;
};

// A stock order as the SDK shows it. Python: every attribute readable and settable; repr and str
// give the multi-line text form.
struct OrderResult {
  std::optional<std::int32_t> function_type;
  std::string date;
  std::string seq_no;
  std::string branch_no;
  std::string account;
  std::optional<std::string> order_no;
  std::optional<std::int32_t> asset_type;
  std::optional<std::string> market;
  MarketType market_type = MarketType::UnSupported;
  std::optional<std::string> stock_no;
  std::optional<BSAction> buy_sell;
  std::optional<PriceType> price_type;
  std::optional<double> price;
  std::optional<std::int64_t> quantity;
  std::optional<TimeInForce> time_in_force;
  std::optional<OrderType> order_type;
  bool is_pre_order = false;
  std::optional<std::int32_t> status;
  std::optional<PriceType> after_price_type;
  std::optional<double> after_price;
  std::optional<std::int32_t> unit;
  std::optional<std::int32_t> after_qty;
  std::optional<std::int32_t> filled_qty;
  std::optional<std::int64_t> filled_money;
  std::optional<std::int32_t> before_qty;
  std::optional<double> before_price;
  std::optional<std::string> user_def;
  std::string last_time;
  std::optional<std::vector<OrderDetail>> details;
  std::optional<std::string> error_message;
  OrderSources sources;  // empty once finished
  bool operator==(const OrderResult&) const = default;
};

// The market type from `domn`, `lino`, `sess` and `mark`, with its info lines.
MarketType market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                          std::optional<std::int32_t> sess, const std::optional<std::string>& mark);

// The finishing of a freshly read record (kavro/models/order_record.h).
MarketType market_type_of(const OrderResult& record);
void finish_detail(OrderDetail& detail);

// Reads one order record. The failure is the JSON reader's: a required key missing or null, a
// value of a kind its key does not take, or a value that is neither an object nor a list of 33
// or 34 values. No partial record.
std::expected<OrderResult, util::JsonError> deserialize_order_result(const util::Json& value);

// A list of order records in order; the first record that fails fails the list, and a value that
// is not a list fails.
std::expected<std::vector<OrderResult>, util::JsonError> deserialize_order_results(const util::Json& value);

// The order record of a single-command reply ("/XBFTXORD"). Nothing there: EmptyTargetResponseError
// ("查無資料"); a record that cannot be read: ResponseParseError with the reader's message.
std::expected<OrderResult, GeneralError> order_result_from_reply(util::Json reply);
// The same from the text of the reply's "XBFTXORD" member (nothing: none there).
std::expected<OrderResult, GeneralError> order_result_from_record_text(
    std::optional<std::string_view> record);

using ::kavro::models::batch_reply_records;

// The order records of a batch-command reply ("/XBFTXORDS/XBFTXORDS"), as above.
std::expected<std::vector<OrderResult>, GeneralError> order_results_from_batch_reply(util::Json reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderDetail> =
    RecordInfo{"OrderDetail", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderDetail> = FieldList{
    field("tttp", "function_type", &::kavro::models::stock::OrderDetail::function_type, kOptional),
    field("tttm", "modified_time", &::kavro::models::stock::OrderDetail::modified_time),
    field("ttov", "before_qty", &::kavro::models::stock::OrderDetail::before_qty, kOptional)
        .read_with(&::kavro::models::optional_i64),
    field("ttva", "after_qty", &::kavro::models::stock::OrderDetail::after_qty, kOptional)
        .read_with(&::kavro::models::optional_i64),
    field("ttor", "before_price", &::kavro::models::stock::OrderDetail::before_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttra", "after_price", &::kavro::models::stock::OrderDetail::after_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    attr("filled_money", &::kavro::models::stock::OrderDetail::filled_money),
    field("ttst", "status", &::kavro::models::stock::OrderDetail::status, kOptional),
    field("ttec", "err_msg", &::kavro::models::stock::OrderDetail::err_msg, kOptional),
};

namespace order_result_detail {
std::expected<std::optional<std::int64_t>, JsonError> rounded_money(const Json& value);
}  // namespace order_result_detail

// The values shown are in the order the gateway lists them; the sources sit among them in their
// places in the array form.
template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderResult> =
    RecordInfo{"OrderResult", OptionalStyle::Bare, RepeatedKeys::Refuse, "OrderResultHidden"};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderResult> = FieldList{
    field("_oxtp", "function_type", &::kavro::models::stock::OrderResult::function_type, kOptional),
    input("domn", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::domn,
          kRequired),
    field("date", "date", &::kavro::models::stock::OrderResult::date).documented("日期 v"),
    input("lino", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::lino)
        .read_with(&::kavro::models::optional_i32),
    input("sess", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::sess)
        .read_with(&::kavro::models::optional_i32),
    field("txse", "seq_no", &::kavro::models::stock::OrderResult::seq_no),
    field("comp", "branch_no", &::kavro::models::stock::OrderResult::branch_no)
        .read_with(&::kavro::models::number_to_string)
        .documented("帳號"),
    field("sett", "account", &::kavro::models::stock::OrderResult::account).documented("帳號"),
    field("comm", "order_no", &::kavro::models::stock::OrderResult::order_no, kOptional)
        .documented("委託書號 v"),
    field("asty", "asset_type", &::kavro::models::stock::OrderResult::asset_type, kOptional)
        .documented("資產類別"),
    field("mark", "market", &::kavro::models::stock::OrderResult::market, kOptional).documented("市場 v"),
    attr("market_type", &::kavro::models::stock::OrderResult::market_type).documented("市場"),
    field("symb", "stock_no", &::kavro::models::stock::OrderResult::stock_no, kOptional)
        .documented("商品代碼 v"),
    field("losh", "buy_sell", &::kavro::models::stock::OrderResult::buy_sell, kOptional)
        .documented("買賣別  v"),
    field("txpt", "price_type", &::kavro::models::stock::OrderResult::price_type, kOptional),
    field("txpr", "price", &::kavro::models::stock::OrderResult::price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("價格 v"),
    field("txsh", "quantity", &::kavro::models::stock::OrderResult::quantity, kOptional),
    field("txcn", "time_in_force", &::kavro::models::stock::OrderResult::time_in_force, kOptional)
        .documented("條件別 v"),
    input("txst", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::txst),
    input("ttst", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::ttst),
    field("txtr", "order_type", &::kavro::models::stock::OrderResult::order_type, kOptional)
        .documented("交易別"),
    attr("is_pre_order", &::kavro::models::stock::OrderResult::is_pre_order).documented("是否預約單"),
    attr("status", &::kavro::models::stock::OrderResult::status).documented("狀態"),
    field("ttpt", "after_price_type", &::kavro::models::stock::OrderResult::after_price_type, kOptional)
        .documented("異動後委託價格別"),
    field("txvp", "after_price", &::kavro::models::stock::OrderResult::after_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("有效價格"),
    field("txun", "unit", &::kavro::models::stock::OrderResult::unit, kOptional).documented("交易單位"),
    field("txvs", "after_qty", &::kavro::models::stock::OrderResult::after_qty, kOptional)
        .documented("有效股數"),
    field("txex", "filled_qty", &::kavro::models::stock::OrderResult::filled_qty, kOptional)
        .documented("成交股/口數 v"),
    field("txem", "filled_money", &::kavro::models::stock::OrderResult::filled_money, kOptional)
        .read_with(&order_result_detail::rounded_money)
        .documented("成交價金"),
    field("ttov", "before_qty", &::kavro::models::stock::OrderResult::before_qty, kOptional)
        .documented("原始有效股數"),
    field("ttor", "before_price", &::kavro::models::stock::OrderResult::before_price, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64)
        .documented("原始有效價格"),
    field("clor", "user_def", &::kavro::models::stock::OrderResult::user_def, kOptional),
    input("tttm", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::tttm),
    input("txtm", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::txtm),
    input("ttec", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::ttec),
    input("txec", &::kavro::models::stock::OrderResult::sources, &::kavro::models::OrderSources::txec),
    attr("last_time", &::kavro::models::stock::OrderResult::last_time).documented("異動時間"),
    field("XBFTXSTTS", "details", &::kavro::models::stock::OrderResult::details, kOptionalTrailing)
        .read_with(&::kavro::models::lenient_details<::kavro::models::stock::OrderDetail>)
        .printed(Print::MultiLine),
    attr("error_message", &::kavro::models::stock::OrderResult::error_message),
};

}  // namespace kavro::util

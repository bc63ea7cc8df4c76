#pragma once
// Stock order records as the gateway sends them and as the SDK shows them.
//
// Every stock order record (the reply to a place, modify or cancel command, each record of a batch
// reply or of an order query, and every pushed order report or order change) is read in two
// steps: first as `OrderResultHidden`, which keeps the gateway's short keys and value kinds, then
// into `OrderResult`, which names the values, decodes the codes, works out the market type and
// turns the modification records into `OrderDetail`s.
//
// Pure values and functions (the market-type rule writes info lines); callable from any thread:
// the incoming-message handler reads pushed reports with deserialize_order_result.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kavro/constants.h"
#include "kavro/error.h"
#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::stock {

inline constexpr std::string_view kOrderResultTarget = "sdk_core::kavro::models::stock::order_result";

// The asset type that every stock modification and cancel sends ("asty").
inline constexpr std::string_view kAssetTypeStock = "1";

// One modification record of an order, as sent (`XBFTXSTTS` entries).
struct OrderDetailHidden {
  std::optional<std::int32_t> tttp;
  std::string tttm;
  std::optional<std::int64_t> ttov;
  std::optional<std::int64_t> ttva;
  std::optional<double> ttor;
  std::optional<double> ttra;
  std::optional<std::int32_t> ttst;
  std::optional<std::string> ttec;
};

// The value of `XBFTXSTTS`.
struct Wrapper {
  std::optional<std::vector<OrderDetailHidden>> xbftxstts;
};

// One stock order record, as sent.
struct OrderResultHidden {
  std::optional<std::int32_t> oxtp;
  std::int32_t domn = 0;
  std::string date;
  std::optional<std::int32_t> lino;
  std::optional<std::int32_t> sess;
  std::string txse;
  std::string comp;
  std::string sett;
  std::optional<std::string> comm;
  std::optional<std::int32_t> asty;
  std::optional<std::string> mark;
  std::optional<std::string> symb;
  std::optional<BSAction> losh;
  std::optional<PriceType> txpt;
  std::optional<double> txpr;
  std::optional<std::int64_t> txsh;
  std::optional<TimeInForce> txcn;
  std::optional<std::int32_t> txst;
  std::optional<std::int32_t> ttst;
  std::optional<OrderType> txtr;
  std::optional<PriceType> ttpt;
  std::optional<double> txvp;
  std::optional<std::int32_t> txun;
  std::optional<std::int32_t> txvs;
  std::optional<std::int32_t> txex;
  std::optional<std::int64_t> txem;
  std::optional<std::int32_t> ttov;
  std::optional<double> ttor;
  std::optional<std::string> clor;
  std::optional<std::string> tttm;
  std::optional<std::string> txtm;
  std::optional<std::string> ttec;
  std::optional<std::string> txec;
  std::optional<Wrapper> xbftxstts;  // read leniently: anything wrong in it gives absent
};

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
  bool operator==(const OrderResult&) const = default;
};

// Python docstrings of the OrderResult attributes that have one (the same for reading and
// assigning); the others have an empty docstring.
struct AttributeDocText {
  std::string_view name;
  std::string_view doc;
};
inline constexpr std::array kOrderResultDocs = {
    AttributeDocText{"date", "日期 v"},
    AttributeDocText{"branch_no", "帳號"},
    AttributeDocText{"account", "帳號"},
    AttributeDocText{"order_no", "委託書號 v"},
    AttributeDocText{"asset_type", "資產類別"},
    AttributeDocText{"market", "市場 v"},
    AttributeDocText{"market_type", "市場"},
    AttributeDocText{"stock_no", "商品代碼 v"},
    AttributeDocText{"buy_sell", "買賣別  v"},
    AttributeDocText{"price", "價格 v"},
    AttributeDocText{"time_in_force", "條件別 v"},
    AttributeDocText{"order_type", "交易別"},
    AttributeDocText{"is_pre_order", "是否預約單"},
    AttributeDocText{"status", "狀態"},
    AttributeDocText{"after_price_type", "異動後委託價格別"},
    AttributeDocText{"after_price", "有效價格"},
    AttributeDocText{"unit", "交易單位"},
    AttributeDocText{"after_qty", "有效股數"},
    AttributeDocText{"filled_qty", "成交股/口數 v"},
    AttributeDocText{"filled_money", "成交價金"},
    AttributeDocText{"before_qty", "原始有效股數"},
    AttributeDocText{"before_price", "原始有效價格"},
    AttributeDocText{"last_time", "異動時間"},
};

// The market type from `domn`, `lino`, `sess` and `mark`, with its info lines.
MarketType market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                          std::optional<std::int32_t> sess, const std::optional<std::string>& mark);

OrderDetail order_detail_from_hidden(const OrderDetailHidden& record);
OrderResult order_result_from_hidden(OrderResultHidden record);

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

// The record list of a batch reply, of the batch list and detail queries and of the order queries
// ("/XBFTXORDS/XBFTXORDS"), or nothing. Any kind of value may be there.
const util::Json* batch_reply_records(const util::Json& reply);

// The order records of a batch-command reply ("/XBFTXORDS/XBFTXORDS"), as above.
std::expected<std::vector<OrderResult>, GeneralError> order_results_from_batch_reply(util::Json reply);

}  // namespace kavro::models::stock

namespace kavro::util {

namespace order_result_detail {
using ::kavro::models::stock::OrderDetailHidden;
using ::kavro::models::stock::OrderResultHidden;
using ::kavro::models::stock::Wrapper;

std::expected<std::optional<std::int64_t>, JsonError> rounded_money(const Json& value);
std::expected<std::optional<Wrapper>, JsonError> lenient_details(const Json& value);
}  // namespace order_result_detail

template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderDetailHidden> =
    RecordInfo{"OrderDetailHidden", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderDetailHidden> = std::tuple{
    field("tttp", "tttp", &order_result_detail::OrderDetailHidden::tttp, kOptional),
    field("tttm", "tttm", &order_result_detail::OrderDetailHidden::tttm),
    field("ttov", "ttov", &order_result_detail::OrderDetailHidden::ttov, kOptional)
        .read_with(&::kavro::models::optional_i64),
    field("ttva", "ttva", &order_result_detail::OrderDetailHidden::ttva, kOptional)
        .read_with(&::kavro::models::optional_i64),
    field("ttor", "ttor", &order_result_detail::OrderDetailHidden::ttor, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttra", "ttra", &order_result_detail::OrderDetailHidden::ttra, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttst", "ttst", &order_result_detail::OrderDetailHidden::ttst, kOptional),
    field("ttec", "ttec", &order_result_detail::OrderDetailHidden::ttec, kOptional),
};

template <>
inline constexpr auto kRecord<::kavro::models::stock::Wrapper> =
    RecordInfo{"Wrapper", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::stock::Wrapper> = std::tuple{
    field("XBFTXSTTS", "XBFTXSTTS", &order_result_detail::Wrapper::xbftxstts, kOptional),
};

template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderResultHidden> =
    RecordInfo{"OrderResultHidden", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderResultHidden> = std::tuple{
    field("_oxtp", "_oxtp", &order_result_detail::OrderResultHidden::oxtp, kOptional),
    field("domn", "domn", &order_result_detail::OrderResultHidden::domn),
    field("date", "date", &order_result_detail::OrderResultHidden::date),
    field("lino", "lino", &order_result_detail::OrderResultHidden::lino, kOptional)
        .read_with(&::kavro::models::optional_i32),
    field("sess", "sess", &order_result_detail::OrderResultHidden::sess, kOptional)
        .read_with(&::kavro::models::optional_i32),
    field("txse", "txse", &order_result_detail::OrderResultHidden::txse),
    field("comp", "comp", &order_result_detail::OrderResultHidden::comp)
        .read_with(&::kavro::models::number_to_string),
    field("sett", "sett", &order_result_detail::OrderResultHidden::sett),
    field("comm", "comm", &order_result_detail::OrderResultHidden::comm, kOptional),
    field("asty", "asty", &order_result_detail::OrderResultHidden::asty, kOptional),
    field("mark", "mark", &order_result_detail::OrderResultHidden::mark, kOptional),
    field("symb", "symb", &order_result_detail::OrderResultHidden::symb, kOptional),
    field("losh", "losh", &order_result_detail::OrderResultHidden::losh, kOptional)
        .read_with(&::kavro::models::parse_optional_bs_action),
    field("txpt", "txpt", &order_result_detail::OrderResultHidden::txpt, kOptional)
        .read_with(&::kavro::models::parse_price_type),
    field("txpr", "txpr", &order_result_detail::OrderResultHidden::txpr, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("txsh", "txsh", &order_result_detail::OrderResultHidden::txsh, kOptional),
    field("txcn", "txcn", &order_result_detail::OrderResultHidden::txcn, kOptional)
        .read_with(&::kavro::models::parse_time_in_force),
    field("txst", "txst", &order_result_detail::OrderResultHidden::txst, kOptional),
    field("ttst", "ttst", &order_result_detail::OrderResultHidden::ttst, kOptional),
    field("txtr", "txtr", &order_result_detail::OrderResultHidden::txtr, kOptional)
        .read_with(&::kavro::models::parse_optional_order_type),
    field("ttpt", "ttpt", &order_result_detail::OrderResultHidden::ttpt, kOptional)
        .read_with(&::kavro::models::parse_price_type),
    field("txvp", "txvp", &order_result_detail::OrderResultHidden::txvp, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("txun", "txun", &order_result_detail::OrderResultHidden::txun, kOptional),
    field("txvs", "txvs", &order_result_detail::OrderResultHidden::txvs, kOptional),
    field("txex", "txex", &order_result_detail::OrderResultHidden::txex, kOptional),
    field("txem", "txem", &order_result_detail::OrderResultHidden::txem, kOptional)
        .read_with(&order_result_detail::rounded_money),
    field("ttov", "ttov", &order_result_detail::OrderResultHidden::ttov, kOptional),
    field("ttor", "ttor", &order_result_detail::OrderResultHidden::ttor, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("clor", "clor", &order_result_detail::OrderResultHidden::clor, kOptional),
    field("tttm", "tttm", &order_result_detail::OrderResultHidden::tttm, kOptional),
    field("txtm", "txtm", &order_result_detail::OrderResultHidden::txtm, kOptional),
    field("ttec", "ttec", &order_result_detail::OrderResultHidden::ttec, kOptional),
    field("txec", "txec", &order_result_detail::OrderResultHidden::txec, kOptional),
    field("XBFTXSTTS", "XBFTXSTTS", &order_result_detail::OrderResultHidden::xbftxstts, kOptionalTrailing)
        .read_with(&order_result_detail::lenient_details),
};

// Model-only tables: what the text forms and the Python attributes show.
template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderDetail> =
    RecordInfo{"OrderDetail", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderDetail> = std::tuple{
    attr("function_type", &::kavro::models::stock::OrderDetail::function_type),
    attr("modified_time", &::kavro::models::stock::OrderDetail::modified_time),
    attr("before_qty", &::kavro::models::stock::OrderDetail::before_qty),
    attr("after_qty", &::kavro::models::stock::OrderDetail::after_qty),
    attr("before_price", &::kavro::models::stock::OrderDetail::before_price),
    attr("after_price", &::kavro::models::stock::OrderDetail::after_price),
    attr("filled_money", &::kavro::models::stock::OrderDetail::filled_money),
    attr("status", &::kavro::models::stock::OrderDetail::status),
    attr("err_msg", &::kavro::models::stock::OrderDetail::err_msg),
};

template <>
inline constexpr auto kRecord<::kavro::models::stock::OrderResult> =
    RecordInfo{"OrderResult", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<::kavro::models::stock::OrderResult> = std::tuple{
    attr("function_type", &::kavro::models::stock::OrderResult::function_type),
    attr("date", &::kavro::models::stock::OrderResult::date),
    attr("seq_no", &::kavro::models::stock::OrderResult::seq_no),
    attr("branch_no", &::kavro::models::stock::OrderResult::branch_no),
    attr("account", &::kavro::models::stock::OrderResult::account),
    attr("order_no", &::kavro::models::stock::OrderResult::order_no),
    attr("asset_type", &::kavro::models::stock::OrderResult::asset_type),
    attr("market", &::kavro::models::stock::OrderResult::market),
    attr("market_type", &::kavro::models::stock::OrderResult::market_type),
    attr("stock_no", &::kavro::models::stock::OrderResult::stock_no),
    attr("buy_sell", &::kavro::models::stock::OrderResult::buy_sell),
    attr("price_type", &::kavro::models::stock::OrderResult::price_type),
    attr("price", &::kavro::models::stock::OrderResult::price),
    attr("quantity", &::kavro::models::stock::OrderResult::quantity),
    attr("time_in_force", &::kavro::models::stock::OrderResult::time_in_force),
    attr("order_type", &::kavro::models::stock::OrderResult::order_type),
    attr("is_pre_order", &::kavro::models::stock::OrderResult::is_pre_order),
    attr("status", &::kavro::models::stock::OrderResult::status),
    attr("after_price_type", &::kavro::models::stock::OrderResult::after_price_type),
    attr("after_price", &::kavro::models::stock::OrderResult::after_price),
    attr("unit", &::kavro::models::stock::OrderResult::unit),
    attr("after_qty", &::kavro::models::stock::OrderResult::after_qty),
    attr("filled_qty", &::kavro::models::stock::OrderResult::filled_qty),
    attr("filled_money", &::kavro::models::stock::OrderResult::filled_money),
    attr("before_qty", &::kavro::models::stock::OrderResult::before_qty),
    attr("before_price", &::kavro::models::stock::OrderResult::before_price),
    attr("user_def", &::kavro::models::stock::OrderResult::user_def),
    attr("last_time", &::kavro::models::stock::OrderResult::last_time),
    attr("details", &::kavro::models::stock::OrderResult::details).printed(Print::MultiLine),
    attr("error_message", &::kavro::models::stock::OrderResult::error_message),
};

}  // namespace kavro::util

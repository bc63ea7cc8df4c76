#pragma once
// Futures/options order records as the gateway sends them and as the SDK shows them.
//
// Every futures/options order record (the reply to a single or batch command, the lists of the
// order queries, and every pushed order report or order change) is read in two steps: first as
// `FutOptOrderResultHidden`, which keeps the gateway's short keys and value kinds, then into
// `FutOptOrderResult`, which names the values, decodes the codes, works out the market type and
// turns the change records into `FutOptOrderDetail`s.
//
// Pure values and functions (the market-type rule writes info lines); callable from any thread:
// the incoming-message handler reads pushed reports with deserialize_futopt_order_result.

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
#include "kavro/models/detail_wrapper.h"
#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "kavro/models/stock/order_result.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::futopt {

inline constexpr std::string_view kFutOptOrderResultTarget = "sdk_core::kavro::models::futopt::order_result";

// What a change record or an order record shows when the exchange's price stabilisation cancelled
// the rest of the order ("ttck" exactly "9090").
inline constexpr std::string_view kPriceStabilisationCode = "9090";
inline constexpr std::string_view kPriceStabilisationText = "交易所穩定價格機制啟動，剩餘口數已取消";

// One change record of an order, as sent (`XBFTXSTTS` entries).
struct FutOptOrderDetailHidden {
  std::optional<std::int32_t> tttp;
  std::string tttm;
  std::optional<std::int64_t> ttov;
  std::optional<std::int64_t> ttva;
  std::optional<double> ttor;
  std::optional<double> ttra;
  std::optional<std::string> ttck;
  std::optional<std::int32_t> ttst;
  std::optional<std::string> ttec;
};

// One futures/options order record, as sent.
struct FutOptOrderResultHidden {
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
  std::optional<std::int32_t> txun;
  std::optional<std::string> curr;
  std::optional<std::string> exdt;
  std::optional<double> stpr;
  std::optional<CallPut> capu;
  std::optional<BSAction> losh;
  std::optional<std::string> sesy;
  std::optional<std::string> seed;
  std::optional<double> sesp;
  std::optional<CallPut> secp;
  std::optional<BSAction> sels;
  std::optional<FutOptPriceType> txpt;
  std::optional<double> txpr;
  std::optional<double> txvp;
  std::optional<std::int64_t> txsh;
  std::optional<std::int32_t> txvs;
  std::optional<TimeInForce> txcn;
  std::optional<FutOptOrderType> txtr;
  std::optional<std::int32_t> txst;
  std::optional<std::int32_t> ttst;
  std::optional<std::int32_t> txex;
  std::optional<double> txem;
  std::optional<std::string> txtm;
  std::optional<std::int32_t> ttov;
  std::optional<double> ttor;
  std::optional<FutOptPriceType> ttpt;
  std::optional<std::string> clor;
  std::optional<std::string> tttm;
  std::optional<std::string> ttec;
  std::optional<std::string> txec;
  std::optional<std::string> ttck;
  std::optional<DetailWrapper<FutOptOrderDetailHidden>> xbftxstts;  // read leniently
};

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
  bool operator==(const FutOptOrderResult&) const = default;
};

// Python docstrings of the attributes that have one; the others have an empty docstring.
inline constexpr std::array kFutOptOrderResultDocs = {
    stock::AttributeDocText{"date", "日期 v"},
    stock::AttributeDocText{"branch_no", "帳號"},
    stock::AttributeDocText{"account", "帳號"},
    stock::AttributeDocText{"order_no", "委託書號 v"},
    stock::AttributeDocText{"asset_type", "資產類別"},
    stock::AttributeDocText{"market", "市場 v"},
    stock::AttributeDocText{"market_type", "市場"},
    stock::AttributeDocText{"symbol", "商品代碼 v"},
    stock::AttributeDocText{"unit", "交易單位"},
    stock::AttributeDocText{"currency", "幣別"},
    stock::AttributeDocText{"expiry_date", "到期日"},
    stock::AttributeDocText{"strike_price", "履約價"},
    stock::AttributeDocText{"buy_sell", "買賣別  v"},
    stock::AttributeDocText{"symbol_leg2", "商品代碼2"},
    stock::AttributeDocText{"expiry_date_leg2", "到期月份2"},
    stock::AttributeDocText{"strike_price_leg2", "履約價2"},
    stock::AttributeDocText{"call_put_leg2", "買賣權2"},
    stock::AttributeDocText{"buy_sell_leg2", "買賣別2"},
    stock::AttributeDocText{"price", "價格 v"},
    stock::AttributeDocText{"after_price", "有效價格"},
    stock::AttributeDocText{"after_lot", "有效股數"},
    stock::AttributeDocText{"time_in_force", "條件別 v"},
    stock::AttributeDocText{"order_type", "交易別"},
    stock::AttributeDocText{"status", "狀態"},
    stock::AttributeDocText{"is_pre_order", "是否預約單"},
    stock::AttributeDocText{"after_price_type", "異動後委託價格別"},
    stock::AttributeDocText{"filled_lot", "成交股/口數 v"},
    stock::AttributeDocText{"filled_money", "成交價金"},
    stock::AttributeDocText{"before_lot", "原始有效股數"},
    stock::AttributeDocText{"before_price", "原始有效價格"},
    stock::AttributeDocText{"last_time", "異動時間"},
};

// The market type from `domn`, `lino` and `sess`, with its info lines.
FutOptMarketType futopt_market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                                       std::optional<std::int32_t> sess);

FutOptOrderDetail futopt_order_detail_from_hidden(const FutOptOrderDetailHidden& record);
FutOptOrderResult futopt_order_result_from_hidden(FutOptOrderResultHidden record);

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

// The order records of a batch-command reply ("/XBFTXORDS/XBFTXORDS") in reply order, as above.
std::expected<std::vector<FutOptOrderResult>, GeneralError> futopt_order_results_from_batch_reply(
    util::Json reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

namespace futopt_result_detail {
using ::kavro::models::futopt::FutOptOrderDetailHidden;
using ::kavro::models::futopt::FutOptOrderResultHidden;
}  // namespace futopt_result_detail

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderDetailHidden> =
    RecordInfo{"FutOptOrderDetailHidden", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderDetailHidden> = std::tuple{
    field("tttp", "tttp", &futopt_result_detail::FutOptOrderDetailHidden::tttp, kOptional),
    field("tttm", "tttm", &futopt_result_detail::FutOptOrderDetailHidden::tttm),
    field("ttov", "ttov", &futopt_result_detail::FutOptOrderDetailHidden::ttov, kOptional),
    field("ttva", "ttva", &futopt_result_detail::FutOptOrderDetailHidden::ttva, kOptional),
    field("ttor", "ttor", &futopt_result_detail::FutOptOrderDetailHidden::ttor, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttra", "ttra", &futopt_result_detail::FutOptOrderDetailHidden::ttra, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttck", "ttck", &futopt_result_detail::FutOptOrderDetailHidden::ttck, kOptional),
    field("ttst", "ttst", &futopt_result_detail::FutOptOrderDetailHidden::ttst, kOptional),
    field("ttec", "ttec", &futopt_result_detail::FutOptOrderDetailHidden::ttec, kOptional),
};

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderResultHidden> =
    RecordInfo{"FutOptOrderResultHidden", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderResultHidden> = std::tuple{
    field("_oxtp", "_oxtp", &futopt_result_detail::FutOptOrderResultHidden::oxtp, kOptional),
    field("domn", "domn", &futopt_result_detail::FutOptOrderResultHidden::domn),
    field("date", "date", &futopt_result_detail::FutOptOrderResultHidden::date),
    field("lino", "lino", &futopt_result_detail::FutOptOrderResultHidden::lino, kOptional),
    field("sess", "sess", &futopt_result_detail::FutOptOrderResultHidden::sess, kOptional),
    field("txse", "txse", &futopt_result_detail::FutOptOrderResultHidden::txse),
    field("comp", "comp", &futopt_result_detail::FutOptOrderResultHidden::comp)
        .read_with(&::kavro::models::number_to_string),
    field("sett", "sett", &futopt_result_detail::FutOptOrderResultHidden::sett),
    field("comm", "comm", &futopt_result_detail::FutOptOrderResultHidden::comm, kOptional),
    field("asty", "asty", &futopt_result_detail::FutOptOrderResultHidden::asty, kOptional),
    field("mark", "mark", &futopt_result_detail::FutOptOrderResultHidden::mark, kOptional),
    field("symb", "symb", &futopt_result_detail::FutOptOrderResultHidden::symb, kOptional),
    field("txun", "txun", &futopt_result_detail::FutOptOrderResultHidden::txun, kOptional),
    field("curr", "curr", &futopt_result_detail::FutOptOrderResultHidden::curr, kOptional),
    field("exdt", "exdt", &futopt_result_detail::FutOptOrderResultHidden::exdt, kOptional)
        .read_with(&::kavro::models::optional_integer_to_string),
    field("stpr", "stpr", &futopt_result_detail::FutOptOrderResultHidden::stpr, kOptional)
        .read_with(&::kavro::models::optional_tenths_to_f64),
    field("capu", "capu", &futopt_result_detail::FutOptOrderResultHidden::capu, kOptional)
        .read_with(&::kavro::models::parse_call_put_strict),
    field("losh", "losh", &futopt_result_detail::FutOptOrderResultHidden::losh, kOptional)
        .read_with(&::kavro::models::parse_optional_bs_action),
    field("sesy", "sesy", &futopt_result_detail::FutOptOrderResultHidden::sesy, kOptional),
    field("seed", "seed", &futopt_result_detail::FutOptOrderResultHidden::seed, kOptional)
        .read_with(&::kavro::models::optional_integer_to_string),
    field("sesp", "sesp", &futopt_result_detail::FutOptOrderResultHidden::sesp, kOptional)
        .read_with(&::kavro::models::optional_tenths_to_f64),
    field("secp", "secp", &futopt_result_detail::FutOptOrderResultHidden::secp, kOptional)
        .read_with(&::kavro::models::parse_call_put_strict),
    field("sels", "sels", &futopt_result_detail::FutOptOrderResultHidden::sels, kOptional)
        .read_with(&::kavro::models::parse_optional_bs_action),
    field("txpt", "txpt", &futopt_result_detail::FutOptOrderResultHidden::txpt, kOptional)
        .read_with(&::kavro::models::parse_futopt_price_type),
    field("txpr", "txpr", &futopt_result_detail::FutOptOrderResultHidden::txpr, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("txvp", "txvp", &futopt_result_detail::FutOptOrderResultHidden::txvp, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("txsh", "txsh", &futopt_result_detail::FutOptOrderResultHidden::txsh, kOptional),
    field("txvs", "txvs", &futopt_result_detail::FutOptOrderResultHidden::txvs, kOptional),
    field("txcn", "txcn", &futopt_result_detail::FutOptOrderResultHidden::txcn, kOptional)
        .read_with(&::kavro::models::parse_time_in_force),
    field("txtr", "txtr", &futopt_result_detail::FutOptOrderResultHidden::txtr, kOptional)
        .read_with(&::kavro::models::parse_optional_futopt_order_type),
    field("txst", "txst", &futopt_result_detail::FutOptOrderResultHidden::txst, kOptional),
    field("ttst", "ttst", &futopt_result_detail::FutOptOrderResultHidden::ttst, kOptional),
    field("txex", "txex", &futopt_result_detail::FutOptOrderResultHidden::txex, kOptional),
    field("txem", "txem", &futopt_result_detail::FutOptOrderResultHidden::txem, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("txtm", "txtm", &futopt_result_detail::FutOptOrderResultHidden::txtm, kOptional),
    field("ttov", "ttov", &futopt_result_detail::FutOptOrderResultHidden::ttov, kOptional),
    field("ttor", "ttor", &futopt_result_detail::FutOptOrderResultHidden::ttor, kOptional)
        .read_with(&::kavro::models::optional_number_to_f64),
    field("ttpt", "ttpt", &futopt_result_detail::FutOptOrderResultHidden::ttpt, kOptional)
        .read_with(&::kavro::models::parse_futopt_price_type),
    field("clor", "clor", &futopt_result_detail::FutOptOrderResultHidden::clor, kOptional),
    field("tttm", "tttm", &futopt_result_detail::FutOptOrderResultHidden::tttm, kOptional),
    field("ttec", "ttec", &futopt_result_detail::FutOptOrderResultHidden::ttec, kOptional),
    field("txec", "txec", &futopt_result_detail::FutOptOrderResultHidden::txec, kOptional),
    field("ttck", "ttck", &futopt_result_detail::FutOptOrderResultHidden::ttck, kOptional),
    field("XBFTXSTTS", "XBFTXSTTS", &futopt_result_detail::FutOptOrderResultHidden::xbftxstts,
          kOptionalTrailing)
        .read_with(&::kavro::models::lenient_details<futopt_result_detail::FutOptOrderDetailHidden>),
};

// Model-only tables: what the text forms and the Python attributes show.
template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderDetail> =
    RecordInfo{"FutOptOrderDetail", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderDetail> = std::tuple{
    attr("function_type", &::kavro::models::futopt::FutOptOrderDetail::function_type),
    attr("modified_time", &::kavro::models::futopt::FutOptOrderDetail::modified_time),
    attr("before_lot", &::kavro::models::futopt::FutOptOrderDetail::before_lot),
    attr("after_lot", &::kavro::models::futopt::FutOptOrderDetail::after_lot),
    attr("before_price", &::kavro::models::futopt::FutOptOrderDetail::before_price),
    attr("after_price", &::kavro::models::futopt::FutOptOrderDetail::after_price),
    attr("filled_money", &::kavro::models::futopt::FutOptOrderDetail::filled_money),
    attr("error_message", &::kavro::models::futopt::FutOptOrderDetail::error_message),
    attr("status", &::kavro::models::futopt::FutOptOrderDetail::status),
    attr("err_msg", &::kavro::models::futopt::FutOptOrderDetail::err_msg),
};

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptOrderResult> =
    RecordInfo{"FutOptOrderResult", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptOrderResult> = std::tuple{
    attr("function_type", &::kavro::models::futopt::FutOptOrderResult::function_type),
    attr("date", &::kavro::models::futopt::FutOptOrderResult::date),
    attr("seq_no", &::kavro::models::futopt::FutOptOrderResult::seq_no),
    attr("branch_no", &::kavro::models::futopt::FutOptOrderResult::branch_no),
    attr("account", &::kavro::models::futopt::FutOptOrderResult::account),
    attr("order_no", &::kavro::models::futopt::FutOptOrderResult::order_no),
    attr("asset_type", &::kavro::models::futopt::FutOptOrderResult::asset_type),
    attr("market", &::kavro::models::futopt::FutOptOrderResult::market),
    attr("market_type", &::kavro::models::futopt::FutOptOrderResult::market_type),
    attr("symbol", &::kavro::models::futopt::FutOptOrderResult::symbol),
    attr("unit", &::kavro::models::futopt::FutOptOrderResult::unit),
    attr("currency", &::kavro::models::futopt::FutOptOrderResult::currency),
    attr("expiry_date", &::kavro::models::futopt::FutOptOrderResult::expiry_date),
    attr("strike_price", &::kavro::models::futopt::FutOptOrderResult::strike_price),
    attr("call_put", &::kavro::models::futopt::FutOptOrderResult::call_put),
    attr("buy_sell", &::kavro::models::futopt::FutOptOrderResult::buy_sell),
    attr("symbol_leg2", &::kavro::models::futopt::FutOptOrderResult::symbol_leg2),
    attr("expiry_date_leg2", &::kavro::models::futopt::FutOptOrderResult::expiry_date_leg2),
    attr("strike_price_leg2", &::kavro::models::futopt::FutOptOrderResult::strike_price_leg2),
    attr("call_put_leg2", &::kavro::models::futopt::FutOptOrderResult::call_put_leg2),
    attr("buy_sell_leg2", &::kavro::models::futopt::FutOptOrderResult::buy_sell_leg2),
    attr("price_type", &::kavro::models::futopt::FutOptOrderResult::price_type),
    attr("price", &::kavro::models::futopt::FutOptOrderResult::price),
    attr("after_price", &::kavro::models::futopt::FutOptOrderResult::after_price),
    attr("lot", &::kavro::models::futopt::FutOptOrderResult::lot),
    attr("after_lot", &::kavro::models::futopt::FutOptOrderResult::after_lot),
    attr("time_in_force", &::kavro::models::futopt::FutOptOrderResult::time_in_force),
    attr("order_type", &::kavro::models::futopt::FutOptOrderResult::order_type),
    attr("status", &::kavro::models::futopt::FutOptOrderResult::status),
    attr("is_pre_order", &::kavro::models::futopt::FutOptOrderResult::is_pre_order),
    attr("after_price_type", &::kavro::models::futopt::FutOptOrderResult::after_price_type),
    attr("filled_lot", &::kavro::models::futopt::FutOptOrderResult::filled_lot),
    attr("filled_money", &::kavro::models::futopt::FutOptOrderResult::filled_money),
    attr("before_lot", &::kavro::models::futopt::FutOptOrderResult::before_lot),
    attr("before_price", &::kavro::models::futopt::FutOptOrderResult::before_price),
    attr("user_def", &::kavro::models::futopt::FutOptOrderResult::user_def),
    attr("last_time", &::kavro::models::futopt::FutOptOrderResult::last_time),
    attr("details", &::kavro::models::futopt::FutOptOrderResult::details).printed(Print::MultiLine),
    attr("error_message", &::kavro::models::futopt::FutOptOrderResult::error_message),
};

}  // namespace kavro::util

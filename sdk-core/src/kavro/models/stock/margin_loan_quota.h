#pragma once
// The day-trade and stock information of one stock, from the stock information reply: a list at
// "/XBIFSINSS/XBIFSINSS/0/XPIGAUGES/XPIGAUGES" whose elements carry an integer `ggno`; every
// element whose `ggno` is not 3 is a day-trade element. Elements that are not objects, or whose
// `ggno` is missing or not an integer, belong to no reader and are skipped.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "kavro/error.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::stock {

struct DayTradeStockInfo {
  std::optional<std::string> stock_no;
  std::string date;
  std::optional<std::int64_t> daytrade_orig_quota;
  std::optional<std::int64_t> daytrade_tradable_quota;
  std::optional<std::int64_t> precollect_single;
  std::optional<std::int64_t> precollect_accumulate;
  std::optional<std::int32_t> status;
  std::optional<std::string> disposition_status;  // the wire value's compact JSON text
  bool operator==(const DayTradeStockInfo&) const = default;
};

// Any JSON value but null as its compact JSON text (a JSON text keeps its double quotes); null
// gives nothing.
std::expected<std::optional<std::string>, util::JsonError> optional_json_text(const util::Json& value);

// The day-trade elements read in reply order (the first unreadable one: OtherError with the
// reader's message); no list at the pointer: EmptyTargetResponseError ("查無資料"); no day-trade
// element: EmptyDataError ("無資料"). One element gives itself; from two on, the first two merged:
// each figure absent in the first is taken from the second; `stock_no` and `date` are the first's.
std::expected<DayTradeStockInfo, KavroError> read_day_trade_stock_info(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::DayTradeStockInfo> = RecordInfo{"DayTradeStockInfo", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::DayTradeStockInfo> = std::tuple{
    field("symb", "stock_no", &models::stock::DayTradeStockInfo::stock_no, kOptional),
    field("ggdd", "date", &models::stock::DayTradeStockInfo::date),
    field("ggso", "daytrade_orig_quota", &models::stock::DayTradeStockInfo::daytrade_orig_quota, kOptional),
    field("ggsr", "daytrade_tradable_quota", &models::stock::DayTradeStockInfo::daytrade_tradable_quota, kOptional),
    field("gglo", "precollect_single", &models::stock::DayTradeStockInfo::precollect_single, kOptional),
    field("gglr", "precollect_accumulate", &models::stock::DayTradeStockInfo::precollect_accumulate, kOptional),
    field("ggif", "status", &models::stock::DayTradeStockInfo::status, kOptional),
    field("ggax", "disposition_status", &models::stock::DayTradeStockInfo::disposition_status, kOptional)
        .read_with(&models::stock::optional_json_text),
};

}  // namespace kavro::util

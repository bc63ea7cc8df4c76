#pragma once
// The margin and short-sale quotas and the day-trade information of one stock, both from the stock
// information reply: a list at "/XBIFSINSS/XBIFSINSS/0/XPIGAUGES/XPIGAUGES" whose elements are
// objects carrying an integer `ggno`. A `ggno` 3 element is a quota element, every other one a
// day-trade element; the same wire keys (`ggso`, `ggsr`, `gglo`, `gglr`) mean quotas in the first
// and day-trade figures in the second. An element that is not an object, or whose `ggno` is
// missing or not a 64-bit integer, cannot be classified: it fails both readers with the JSON
// reader's message, wherever it stands. Elements of the other kind are not read further.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// Python (class `MarginShortQuota`): read-only attributes, no constructor; repr and str give the
// multi-line text form.
struct MarginShortQuota {
  std::optional<std::string> stock_no;
  std::string date;
  std::optional<std::int64_t> shortsell_orig_quota;
  std::optional<std::int64_t> shortsell_tradable_quota;
  std::optional<std::int64_t> margin_orig_quota;
  std::optional<std::int64_t> margin_tradable_quota;
  std::optional<std::int32_t> margin_ratio;
  std::optional<std::int32_t> short_ratio;
  bool operator==(const MarginShortQuota&) const = default;
};

// Python (class `DayTradeStockInfo`): as MarginShortQuota.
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

// The first quota element. Every quota element is read, in reply order, and the first unreadable
// one fails (OtherError with the reader's message) even though only the first is kept; no list at
// the pointer: EmptyTargetResponseError ("查無資料"); no quota element: EmptyDataError ("無資料").
std::expected<MarginShortQuota, KavroError> read_margin_short_quota(const util::Json& reply);

// The day-trade elements read in reply order (the first unreadable one: OtherError with the
// reader's message); no list at the pointer: EmptyTargetResponseError ("查無資料"); no day-trade
// element: EmptyDataError ("無資料"). One element gives itself; from two on, the first two merged:
// each figure absent in the first is taken from the second; `stock_no` and `date` are the first's.
std::expected<DayTradeStockInfo, KavroError> read_day_trade_stock_info(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::MarginShortQuota> =
    RecordInfo{"MarginShortQuota", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::MarginShortQuota> = FieldList{
    field("symb", "stock_no", &models::stock::MarginShortQuota::stock_no, kOptional),
    field("ggdd", "date", &models::stock::MarginShortQuota::date),
    field("ggso", "shortsell_orig_quota", &models::stock::MarginShortQuota::shortsell_orig_quota, kOptional),
    field("ggsr", "shortsell_tradable_quota", &models::stock::MarginShortQuota::shortsell_tradable_quota,
          kOptional),
    field("gglo", "margin_orig_quota", &models::stock::MarginShortQuota::margin_orig_quota, kOptional),
    field("gglr", "margin_tradable_quota", &models::stock::MarginShortQuota::margin_tradable_quota,
          kOptional),
    field("gglx", "margin_ratio", &models::stock::MarginShortQuota::margin_ratio, kOptional),
    field("ggsx", "short_ratio", &models::stock::MarginShortQuota::short_ratio, kOptional),
};

template <>
inline constexpr auto kRecord<models::stock::DayTradeStockInfo> =
    RecordInfo{"DayTradeStockInfo", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::DayTradeStockInfo> = FieldList{
    field("symb", "stock_no", &models::stock::DayTradeStockInfo::stock_no, kOptional),
    field("ggdd", "date", &models::stock::DayTradeStockInfo::date),
    field("ggso", "daytrade_orig_quota", &models::stock::DayTradeStockInfo::daytrade_orig_quota, kOptional),
    field("ggsr", "daytrade_tradable_quota", &models::stock::DayTradeStockInfo::daytrade_tradable_quota,
          kOptional),
    field("gglo", "precollect_single", &models::stock::DayTradeStockInfo::precollect_single, kOptional),
    field("gglr", "precollect_accumulate", &models::stock::DayTradeStockInfo::precollect_accumulate,
          kOptional),
    field("ggif", "status", &models::stock::DayTradeStockInfo::status, kOptional),
    field("ggax", "disposition_status", &models::stock::DayTradeStockInfo::disposition_status, kOptional)
        .read_with(&models::stock::optional_json_text),
};

}  // namespace kavro::util

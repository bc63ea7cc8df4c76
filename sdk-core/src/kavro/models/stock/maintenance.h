#pragma once
// The margin maintenance figures of one stock account.
//
// The reply holds one object under `XPXFIAST` (`MaintenanceNewResponse`), the maintenance object:
// the date `scvd` (text), the account `ptid` (text), the branch `comp` (integer), the summary's
// six keys at its top level, and the positions under `XPXFSINSS` -> `XPXFSINSS`. The result
// (`MaintenanceData`) is assembled from those pieces rather than read as one record, so that each
// piece has its own fallback:
//  - `scvd`, `ptid`, `comp` absent or of another kind (null included): today's local date
//    ("%Y%m%d"), the account number and the branch number the query was called with;
//  - the summary unreadable (a key missing, a value of another kind): the zero summary;
//  - no position list: no positions. A position list that is not a list, or a position that
//    cannot be read, fails the query.
//
// Pure values and functions (the fallback date reads the installed clock); callable from any
// thread.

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

// Python (class `MaintenanceSummary`): read-only attributes, no constructor, no text form of its
// own. Money amounts are 64-bit.
struct MaintenanceSummary {
  std::int64_t margin_value = 0;
  std::int64_t shortsell_value = 0;
  std::optional<std::int64_t> shortsell_margin;
  std::optional<std::int64_t> collateral;
  std::int64_t margin_loan_amt = 0;
  double maintenance_ratio = 0.0;
  bool operator==(const MaintenanceSummary&) const = default;
};

// Python (class `MaintenanceDetail`): one position; as MaintenanceSummary. Unlike the summary, its
// `collateral` is a real number and its `margin_loan_amt` optional.
struct MaintenanceDetail {
  std::string stock_no;
  std::string order_no;
  std::optional<OrderType> order_type;
  std::optional<std::int64_t> quantity;
  std::optional<double> price;
  std::optional<double> cost_price;
  std::optional<std::int64_t> shortsell_margin;
  std::optional<double> collateral;
  std::optional<std::int64_t> margin_loan_amt;
  std::optional<double> maintenance_ratio;
  std::optional<double> collateral_interest;
  std::optional<double> margin_interest;
  std::optional<double> shortsell_interest;
  bool operator==(const MaintenanceDetail&) const = default;
};

// Python (class `MaintenanceData`): read-only attributes, no constructor; repr and str give the
// multi-line text form, with the summary and the positions nested in it.
struct MaintenanceData {
  std::string date;
  std::string branch_no;
  std::string account;
  MaintenanceSummary maintenance_summary;
  std::vector<MaintenanceDetail> maintenance_detail;
  bool operator==(const MaintenanceData&) const = default;
};

struct MaintenanceNewResponse {
  std::optional<util::Json> xpxfiast;  // absent and null alike: no value
};

// The result from the wrapper's value (nullopt: no value, which is EmptyTargetResponseError,
// "查無資料") and the numbers of the account the query was called with. A position list that is
// not a list or holds an unreadable position: ResponseParseError with the reader's message.
std::expected<MaintenanceData, GeneralError> read_maintenance_data(
    const std::optional<util::Json>& maintenance, const std::string& account_no,
    const std::string& branch_no);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::MaintenanceSummary> =
    RecordInfo{"MaintenanceSummary", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::MaintenanceSummary> = FieldList{
    field("dbor", "margin_value", &models::stock::MaintenanceSummary::margin_value),
    field("cror", "shortsell_value", &models::stock::MaintenanceSummary::shortsell_value),
    field("dbpr", "shortsell_margin", &models::stock::MaintenanceSummary::shortsell_margin, kOptional),
    field("dbba", "collateral", &models::stock::MaintenanceSummary::collateral, kOptional),
    field("crpr", "margin_loan_amt", &models::stock::MaintenanceSummary::margin_loan_amt),
    field("scrn", "maintenance_ratio", &models::stock::MaintenanceSummary::maintenance_ratio),
};

template <>
inline constexpr auto kRecord<models::stock::MaintenanceDetail> =
    RecordInfo{"MaintenanceDetail", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::MaintenanceDetail> = FieldList{
    field("symb", "stock_no", &models::stock::MaintenanceDetail::stock_no),
    field("cixx", "order_no", &models::stock::MaintenanceDetail::order_no),
    field("txtr", "order_type", &models::stock::MaintenanceDetail::order_type),
    field("txsh", "quantity", &models::stock::MaintenanceDetail::quantity, kOptional),
    field("m2mp", "price", &models::stock::MaintenanceDetail::price, kOptional),
    field("txpr", "cost_price", &models::stock::MaintenanceDetail::cost_price, kOptional),
    field("dbpr", "shortsell_margin", &models::stock::MaintenanceDetail::shortsell_margin, kOptional),
    field("dbba", "collateral", &models::stock::MaintenanceDetail::collateral, kOptional),
    field("crpr", "margin_loan_amt", &models::stock::MaintenanceDetail::margin_loan_amt, kOptional),
    field("m2tp", "maintenance_ratio", &models::stock::MaintenanceDetail::maintenance_ratio, kOptional),
    field("dbtx", "collateral_interest", &models::stock::MaintenanceDetail::collateral_interest, kOptional),
    field("crif", "margin_interest", &models::stock::MaintenanceDetail::margin_interest, kOptional),
    field("dbif", "shortsell_interest", &models::stock::MaintenanceDetail::shortsell_interest, kOptional),
};

template <>
inline constexpr auto kRecord<models::stock::MaintenanceData> =
    RecordInfo{"MaintenanceData", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::MaintenanceData> = FieldList{
    attr("date", &models::stock::MaintenanceData::date),
    attr("branch_no", &models::stock::MaintenanceData::branch_no),
    attr("account", &models::stock::MaintenanceData::account),
    attr("maintenance_summary", &models::stock::MaintenanceData::maintenance_summary),
    attr("maintenance_detail", &models::stock::MaintenanceData::maintenance_detail),
};

template <>
inline constexpr auto kRecord<models::stock::MaintenanceNewResponse> = RecordInfo{"MaintenanceNewResponse"};
template <>
inline constexpr auto kFields<models::stock::MaintenanceNewResponse> = FieldList{
    field("XPXFIAST", "xpxfiast", &models::stock::MaintenanceNewResponse::xpxfiast, kOptional),
};

}  // namespace kavro::util

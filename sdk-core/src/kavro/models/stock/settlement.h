#pragma once
// The settlement amounts of a stock account, day by day.
//
// The reply holds one object under `XBBOPACCS` (`SettlementResponse`) with the account's numbers
// (`ptid` text, `comp` integer) and the day list `XBBOPACCS`. A day ("SettlementHidden" in the
// reader's messages) is its `date` and, optionally, the amount lists under `XBBOPLDRS` -> `XBBOPLDRS`; the
// first amount record (`SettlementValue`) of a day gives the day's figures. Amounts that cannot be read (a
// fraction, a text, a missing `setd`, anywhere in the day's list) count as no amounts: the day
// is kept with every figure absent, and the query does not fail for it. An empty amount list is
// treated the same way.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// One amount record of a day.
struct SettlementValue {
  std::string setd;
  std::optional<std::int64_t> cror1;
  std::optional<std::int64_t> crtx10;
  std::optional<std::int64_t> cror1000;
  std::optional<std::int64_t> crtx20;
  std::optional<std::int64_t> dbor1;
  std::optional<std::int64_t> crmx10;
  std::optional<std::int64_t> dbor1000;
  std::optional<std::int64_t> crmx20;
  std::optional<std::string> curr;
  bool operator==(const SettlementValue&) const = default;
};

// The amount lists of a day.
struct SettlementWrapper {
  std::optional<std::vector<SettlementValue>> values;
  bool operator==(const SettlementWrapper&) const = default;
};

// The amounts of a day, if readable; empty once the day is read.
struct SettlementSources {
  std::optional<SettlementWrapper> amounts;
  bool operator==(const SettlementSources&) const = default;
};

// Python (class `Settlement`): read-only attributes, no constructor, no text form of its own.
struct Settlement {
  std::string date;
  std::optional<std::string> settlement_date;
  std::optional<std::int64_t> buy_value;
  std::optional<std::int64_t> buy_fee;
  std::optional<std::int64_t> buy_settlement;
  std::optional<std::int64_t> buy_tax;
  std::optional<std::int64_t> sell_value;
  std::optional<std::int64_t> sell_fee;
  std::optional<std::int64_t> sell_settlement;
  std::optional<std::int64_t> sell_tax;
  std::optional<std::int64_t> total_bs_value;
  std::optional<std::int64_t> total_fee;
  std::optional<std::int64_t> total_tax;
  std::optional<std::int64_t> total_settlement_amount;
  std::optional<std::string> currency;
  SettlementSources sources{};
  bool operator==(const Settlement&) const = default;
};

// Python (class `Account`, two read-only attributes): the account the settlements belong to.
struct AccountRes {
  std::string branch_no;
  std::string account;
  bool operator==(const AccountRes&) const = default;
};

// Python (class `SettlementData`): read-only attributes, no constructor; repr and str give the
// multi-line text form.
struct SettlementData {
  AccountRes account;
  std::vector<Settlement> details;
  bool operator==(const SettlementData&) const = default;
};

struct SettlementResponse {
  std::optional<util::Json> xbbopaccs;
};

// Works out the figures of a freshly read day from its first amount record, every figure absent
// without one, and drops the amounts. The sums and the difference wrap around on overflow (two's
// complement) rather than fail.
void finish(Settlement& day);

// The settlements of a reply. A reply that is not the wrapper fails with the reader's message as a
// plain text; no wrapper value, or `ptid`, `comp` or the day list missing or of another kind:
// EmptyTargetResponseError ("查無資料"); a day that cannot be read: ResponseParseError.
std::expected<SettlementData, GeneralError> settlement_from_reply(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::SettlementValue> = RecordInfo{"SettlementValue"};
template <>
inline constexpr auto kFields<models::stock::SettlementValue> = FieldList{
    field("setd", "setd", &models::stock::SettlementValue::setd),
    field("cror1", "cror1", &models::stock::SettlementValue::cror1, kOptional),
    field("crtx10", "crtx10", &models::stock::SettlementValue::crtx10, kOptional),
    field("cror1000", "cror1000", &models::stock::SettlementValue::cror1000, kOptional),
    field("crtx20", "crtx20", &models::stock::SettlementValue::crtx20, kOptional),
    field("dbor1", "dbor1", &models::stock::SettlementValue::dbor1, kOptional),
    field("crmx10", "crmx10", &models::stock::SettlementValue::crmx10, kOptional),
    field("dbor1000", "dbor1000", &models::stock::SettlementValue::dbor1000, kOptional),
    field("crmx20", "crmx20", &models::stock::SettlementValue::crmx20, kOptional),
    field("curr", "curr", &models::stock::SettlementValue::curr, kOptional),
};

template <>
inline constexpr auto kRecord<models::stock::SettlementWrapper> = RecordInfo{"Wrapper"};
template <>
inline constexpr auto kFields<models::stock::SettlementWrapper> = FieldList{
    field("XBBOPLDRS", "values", &models::stock::SettlementWrapper::values, kOptional),
};

namespace settlement_detail {
// A day's amounts: anything that does not read as the amount wrapper (null included) is none.
inline std::expected<std::optional<models::stock::SettlementWrapper>, JsonError> lenient_amounts(
    const Json& value) {
  auto wrapper = read_record<models::stock::SettlementWrapper>(value);
  if (!wrapper) return std::optional<models::stock::SettlementWrapper>();
  return std::optional<models::stock::SettlementWrapper>(std::move(*wrapper));
}
}  // namespace settlement_detail

template <>
inline constexpr auto kRecord<models::stock::Settlement> =
    RecordInfo{"Settlement", OptionalStyle::Bare, RepeatedKeys::Refuse, "SettlementHidden"};
template <>
inline constexpr auto kFields<models::stock::Settlement> = FieldList{
    field("date", "date", &models::stock::Settlement::date),
    input("XBBOPLDRS", &models::stock::Settlement::sources, &models::stock::SettlementSources::amounts,
          kOptionalTrailing)
        .read_with(&settlement_detail::lenient_amounts),
    attr("settlement_date", &models::stock::Settlement::settlement_date),
    attr("buy_value", &models::stock::Settlement::buy_value),
    attr("buy_fee", &models::stock::Settlement::buy_fee),
    attr("buy_settlement", &models::stock::Settlement::buy_settlement),
    attr("buy_tax", &models::stock::Settlement::buy_tax),
    attr("sell_value", &models::stock::Settlement::sell_value),
    attr("sell_fee", &models::stock::Settlement::sell_fee),
    attr("sell_settlement", &models::stock::Settlement::sell_settlement),
    attr("sell_tax", &models::stock::Settlement::sell_tax),
    attr("total_bs_value", &models::stock::Settlement::total_bs_value),
    attr("total_fee", &models::stock::Settlement::total_fee),
    attr("total_tax", &models::stock::Settlement::total_tax),
    attr("total_settlement_amount", &models::stock::Settlement::total_settlement_amount),
    attr("currency", &models::stock::Settlement::currency),
};

template <>
inline constexpr auto kRecord<models::stock::AccountRes> = RecordInfo{"AccountRes"};
template <>
inline constexpr auto kFields<models::stock::AccountRes> = FieldList{
    attr("branch_no", &models::stock::AccountRes::branch_no),
    attr("account", &models::stock::AccountRes::account),
};

template <>
inline constexpr auto kRecord<models::stock::SettlementData> = RecordInfo{"SettlementData"};
template <>
inline constexpr auto kFields<models::stock::SettlementData> = FieldList{
    attr("account", &models::stock::SettlementData::account),
    attr("details", &models::stock::SettlementData::details),
};

template <>
inline constexpr auto kRecord<models::stock::SettlementResponse> = RecordInfo{"SettlementResponse"};
template <>
inline constexpr auto kFields<models::stock::SettlementResponse> = FieldList{
    field("XBBOPACCS", "xbbopaccs", &models::stock::SettlementResponse::xbbopaccs, kOptional),
};

}  // namespace kavro::util

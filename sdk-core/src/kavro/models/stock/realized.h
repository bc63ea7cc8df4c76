#pragma once
// The realized gains and losses of a stock account: one record per closing fill (`Realized`), and
// their summary per stock, side and order type (`RealizedSummary`).
//
// On the wire the records sit at "/XBBOPACCS/0/XBBOPRNSS/XBBOPRNSS" inside the reply's
// `XBBOPACCS`; each ("RealizedInner" in the reader's messages) is an object by key or an array of
// its nine values in key order, and carries its profit and loss in the first element of
// `XBBOPAST` (an absent value counts as 0; an empty `XBBOPAST` counts as no profit and no loss).
//
// Pure values and functions; callable from any thread.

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

struct DetailInner {
  std::optional<std::int64_t> jodo10060;  // profit
  std::optional<std::int64_t> joco10060;  // loss
  bool operator==(const DetailInner&) const = default;
};

// The wire value the profit and loss of a record come from; empty once the record is read.
struct RealizedSources {
  std::vector<DetailInner> details;
  bool operator==(const RealizedSources&) const = default;
};

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct Realized {
  std::string date;
  std::string branch_no;
  std::string account;
  std::string stock_no;
  BSAction buy_sell = BSAction::UnDefined;
  std::int32_t filled_qty = 0;
  double filled_price = 0;
  OrderType order_type = OrderType::UnDefined;
  std::int64_t realized_profit = 0;
  std::int64_t realized_loss = 0;
  RealizedSources sources{};
  bool operator==(const Realized&) const = default;
};

// Works out the profit and loss of a freshly read record and drops its sources.
void finish(Realized& record);

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct RealizedSummary {
  std::string start_date;
  std::string end_date;
  std::string branch_no;
  std::string account;
  std::string stock_no;
  BSAction buy_sell = BSAction::UnDefined;
  OrderType order_type = OrderType::UnDefined;
  std::int64_t filled_qty = 0;
  std::optional<double> filled_avg_price;  // none when the group's quantities sum to 0
  std::int64_t realized_profit_and_loss = 0;
  bool operator==(const RealizedSummary&) const = default;
};

struct RealizedResponse {
  std::optional<util::Json> xbbopaccs;
};

// The records of a realized gains reply, in reply order. A reply that is not the wrapper fails with
// the reader's message; no wrapper value, or no list at the pointer, gives an empty list; a record
// that cannot be read fails with ResponseParseError (no partial list).
std::expected<std::vector<Realized>, GeneralError> realized_from_reply(const util::Json& reply);

// The records folded per (stock, side, order type), in the order each group first appears (callers
// must not rely on the order): quantities summed in 64 bits, the quantity-weighted average price
// (none for a group whose quantities sum to 0), and profit minus loss summed in 64 bits. Both
// dates are `date`.
std::vector<RealizedSummary> summarize_realized(const std::vector<Realized>& records,
                                                const std::string& date);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::DetailInner> = RecordInfo{"DetailInner"};
template <>
inline constexpr auto kFields<models::stock::DetailInner> = FieldList{
    field("jodo10060", "jodo10060", &models::stock::DetailInner::jodo10060, kOptional),
    field("joco10060", "joco10060", &models::stock::DetailInner::joco10060, kOptional),
};

template <>
inline constexpr auto kRecord<models::stock::Realized> =
    RecordInfo{"Realized", OptionalStyle::Wrapped, RepeatedKeys::LastWins, "RealizedInner"};
template <>
inline constexpr auto kFields<models::stock::Realized> = FieldList{
    field("date", "date", &models::stock::Realized::date),
    field("comp", "branch_no", &models::stock::Realized::branch_no).read_with(&models::number_to_string),
    field("sett", "account", &models::stock::Realized::account),
    field("symb", "stock_no", &models::stock::Realized::stock_no),
    field("losh", "buy_sell", &models::stock::Realized::buy_sell),
    field("opsh", "filled_qty", &models::stock::Realized::filled_qty),
    field("oppr", "filled_price", &models::stock::Realized::filled_price),
    field("astr", "order_type", &models::stock::Realized::order_type),
    input("XBBOPAST", &models::stock::Realized::sources, &models::stock::RealizedSources::details, kRequired),
    attr("realized_profit", &models::stock::Realized::realized_profit),
    attr("realized_loss", &models::stock::Realized::realized_loss),
};

template <>
inline constexpr auto kRecord<models::stock::RealizedSummary> = RecordInfo{"RealizedSummary"};
template <>
inline constexpr auto kFields<models::stock::RealizedSummary> = FieldList{
    attr("start_date", &models::stock::RealizedSummary::start_date),
    attr("end_date", &models::stock::RealizedSummary::end_date),
    attr("branch_no", &models::stock::RealizedSummary::branch_no),
    attr("account", &models::stock::RealizedSummary::account),
    attr("stock_no", &models::stock::RealizedSummary::stock_no),
    attr("buy_sell", &models::stock::RealizedSummary::buy_sell),
    attr("order_type", &models::stock::RealizedSummary::order_type),
    attr("filled_qty", &models::stock::RealizedSummary::filled_qty),
    attr("filled_avg_price", &models::stock::RealizedSummary::filled_avg_price).printed(Print::Unwrapped),
    attr("realized_profit_and_loss", &models::stock::RealizedSummary::realized_profit_and_loss),
};

template <>
inline constexpr auto kRecord<models::stock::RealizedResponse> = RecordInfo{"RealizedResponse"};
template <>
inline constexpr auto kFields<models::stock::RealizedResponse> = FieldList{
    field("XBBOPACCS", "xbbopaccs", &models::stock::RealizedResponse::xbbopaccs, kOptional),
};

}  // namespace kavro::util

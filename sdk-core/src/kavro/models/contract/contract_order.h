#pragma once
// The records of a smart-order submission (SmartOrderBody) and the builders that fill them for
// condition orders, stop orders and their take-profit/stop-loss children; the request objects
// that carry them ("sO_P" main record, "sO_C" children, "sO_PEO" stop part).
// A time-slice order sends one record beside its description ({"pso":{"Description", "po"}}); a
// day-trade order its main record, its closing orders ("sO_DT" at the day trade's end time,
// "sO_DTF" at 13:40:00) and optionally children, all for the one trading day.
//
// The builders only compute: the operations (kavro/kavro_sdk/contract.h) check accounts, dates and
// orders first, and pass dates already in the slash form.
//
// Pure functions apart from the clock (the year digit of a futures symbol); callable from any
// thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/auth/account.h"
#include "kavro/models/auth/login_reply.h"
#include "kavro/models/contract/child_order.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/day_trade.h"
#include "kavro/models/contract/order_content.h"
#include "kavro/models/contract/split_description.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

inline constexpr std::string_view kSubscribeChannel = "32802";

struct SmartOrderBody {
  std::string start_date;  // "stDate"
  std::string end_date;
  std::string end_time;
  std::string auto_cancel_mark;
  std::string subscribe_channel{kSubscribeChannel};
  std::string subscribe_user;  // the user's ptid
  StopSign stop_sign = StopSign::Full;
  std::string order_kind_no;
  std::string order_level;
  std::optional<std::string> sc1;  // condition texts joined with ";"
  std::optional<std::string> sc2;
  std::optional<OrderContent> si1;
  std::optional<OrderContent> si2;
};

// What the request text of a submission holds; absent members are left out.
struct ContractRequest {
  std::optional<SmartOrderBody> child;      // "sO_C"
  std::optional<SmartOrderBody> parent;     // "sO_P"
  std::optional<SmartOrderBody> stop_part;  // "sO_PEO"
};

// The service's kind codes. One condition: stock "1301", futures/options by the first trigger
// ("2301" price, "2302" quantity, "" value, "2303" time; options "33xx"); several (or none):
// "1304", "2304", "3304"; a stock order on the intraday odd-lot market "1305" either way.
std::string condition_kind_no(const std::vector<Condition>& conditions, const ConditionOrder& order);
std::string condition_kind_no(const std::vector<Condition>& conditions, const FutOptConditionOrder& order);
inline constexpr std::string_view kStopParentKindNo = "1310";

// The main record of a condition order ("orderLevel" "0"). Refused: no condition (ParamError
// naming "conditions"), mixed symbols (MultiConditionSymbolError), for futures/options a
// night-session order with a time condition (NightOrderNotSupportTimeConditionError), and whatever
// the content or the texts refuse.
std::expected<SmartOrderBody, GeneralError> build_condition_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account);
std::expected<SmartOrderBody, GeneralError> build_futopt_condition_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, const FutOptConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account);
// As build_condition_body with the kind "1310".
std::expected<SmartOrderBody, GeneralError> build_stop_parent_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account);

// The stop part of a stop order ("sO_PEO"): the record of the stop conditions (their own symbol
// rule and kind code) at "orderLevel" "2" with its content's "notify" "C"; with second stop
// conditions, a copy of that content and their texts (no symbol rule) as its second part. Refused:
// no stop condition (ParamError naming "stop_conditions"), and what build_condition_body refuses.
std::expected<SmartOrderBody, GeneralError> build_stop_part_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& stop_conditions,
    const std::optional<std::vector<Condition>>& second_stop_conditions, const ConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account);

// The children's record ("orderLevel" "1") from the normalised wrapper (tpsl_info): its stop sign,
// its end date when it has one, the kind code given.
std::expected<SmartOrderBody, GeneralError> build_tpsl_body(
    const std::string& start_date, const std::string& end_date, const ConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account, const TPSLWrapper& wrapper,
    const std::string& kind_no);
std::expected<SmartOrderBody, GeneralError> build_futopt_tpsl_body(
    const std::string& start_date, const std::string& end_date, const FutOptConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account, const FutOptTPSLWrapper& wrapper,
    const std::string& kind_no);

// The finishing touches of a stop order's stop part (build_stop_part_body).
void set_content_notify(SmartOrderBody& body, const std::string& notify);
void set_order_level(SmartOrderBody& body, const std::string& level);
void set_second_part(SmartOrderBody& body, std::optional<OrderContent> content, std::string text);

// The request text: the JSON text of the request object, keys in byte order.
std::string request_text(const SmartOrderBody& body);
std::string request_text(const ContractRequest& request);

// ---- time-slice orders

// The kind code of a time-slice record: stock "1303" ("1305" on the intraday odd-lot market),
// futures "2303", options "3303".
std::string time_slice_kind_no(const ConditionOrder& order);
std::string time_slice_kind_no(const FutOptConditionOrder& order);

// The clock condition a time-slice record starts on: the description's start time for Type1 to
// Type3, 09:10:00 for the methods that start with the session.
Condition time_slice_start_condition(const SplitDescription& description);

// The time-slice record ("orderLevel" "0") from the checked and converted description. Refused:
// whatever the content refuses, a start time holding a separator (ParamError "start_time").
std::expected<SmartOrderBody, GeneralError> build_time_slice_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const SplitDescription& description, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account);
std::expected<SmartOrderBody, GeneralError> build_futopt_time_slice_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const SplitDescription& description, const FutOptConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account);

// {"pso":{"Description": the converted description, "po": the record}}
std::string time_slice_request_text(const SplitDescription& description, const SmartOrderBody& body);

// ---- day-trade condition orders

// Every record of a day-trade order carries this kind code.
inline constexpr std::string_view kDayTradeKindNo = "1309";
// The time of the closing order placed near the end of the session when asked for.
inline constexpr std::string_view kDayTradeFixedExitTime = "134000";

// The order on the conditions ("orderLevel" "0"): starts and ends on `date` (the trading day),
// with the caller's end time as given and "autoCancelMark" "Y"/"N". The conditions may watch
// different symbols; there must be one at least (ParamError naming "conditions").
std::expected<SmartOrderBody, GeneralError> build_day_trade_body(
    const std::string& date, const std::string& end_time, StopSign stop_sign,
    const std::vector<Condition>& conditions, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account, bool auto_cancel);
// The take-profit/stop-loss children of a day-trade order: build_tpsl_body with `kind_no`.
std::expected<SmartOrderBody, GeneralError> build_day_trade_tpsl_body(
    const std::string& start_date, const std::string& end_date, const ConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account, const TPSLWrapper& wrapper,
    const std::string& kind_no);
// The closing order at the day trade's end time ("orderLevel" "2", stop sign Full); refused: an end
// time holding a separator (ParamError "day_trade_end_time") and whatever the contents refuse.
std::expected<SmartOrderBody, GeneralError> build_day_trade_exit_body(const std::string& date,
                                                                      const ConditionOrder& order,
                                                                      const auth::PersonalInfo& user,
                                                                      const auth::Account& account,
                                                                      const ConditionDayTrade& day_trade);
// The closing order at 13:40:00 ("orderLevel" "3"): the same content at the market ("priceMark"
// "A", price 0).
std::expected<SmartOrderBody, GeneralError> build_day_trade_fixed_exit_body(
    const std::string& date, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account, const ConditionDayTrade& day_trade);

// The parts of a day-trade submission; absent members are left out.
struct DayTradeRequest {
  std::optional<SmartOrderBody> child;       // "sO_C"
  SmartOrderBody exit;                       // "sO_DT"
  std::optional<SmartOrderBody> fixed_exit;  // "sO_DTF"
  SmartOrderBody parent;                     // "sO_P"
};
std::string request_text(const DayTradeRequest& request);

}  // namespace kavro::models::contract

namespace kavro::util {

namespace contract_detail {
inline std::optional<Json> stop_sign_code(const StopSign& sign) {
  static constexpr std::string_view kCodes[] = {"F", "P", "N"};  // Full Partial UntilEnd
  return Json(kCodes[static_cast<std::size_t>(sign)]);
}
}  // namespace contract_detail

template <>
inline constexpr auto kRecord<models::contract::SmartOrderBody> = RecordInfo{"SmartOrderBody"};
template <>
inline constexpr auto kFields<models::contract::SmartOrderBody> = FieldList{
    field("stDate", "start_date", &models::contract::SmartOrderBody::start_date),
    field("endDate", "end_date", &models::contract::SmartOrderBody::end_date),
    field("endTime", "end_time", &models::contract::SmartOrderBody::end_time),
    field("autoCancelMark", "auto_cancel_mark", &models::contract::SmartOrderBody::auto_cancel_mark),
    field("subscribeCh", "subscribe_channel", &models::contract::SmartOrderBody::subscribe_channel),
    field("subscribeUser", "subscribe_user", &models::contract::SmartOrderBody::subscribe_user),
    field("stopSign", "stop_sign", &models::contract::SmartOrderBody::stop_sign)
        .write_with(&contract_detail::stop_sign_code),
    field("orderKindNo", "order_kind_no", &models::contract::SmartOrderBody::order_kind_no),
    field("orderLevel", "order_level", &models::contract::SmartOrderBody::order_level),
    field("sc1", "sc1", &models::contract::SmartOrderBody::sc1, kOptional),
    field("sc2", "sc2", &models::contract::SmartOrderBody::sc2, kOptional),
    field("si1", "si1", &models::contract::SmartOrderBody::si1, kOptional),
    field("si2", "si2", &models::contract::SmartOrderBody::si2, kOptional),
};

template <>
inline constexpr auto kRecord<models::contract::ContractRequest> = RecordInfo{"ContractRequest"};
template <>
inline constexpr auto kFields<models::contract::ContractRequest> = FieldList{
    field("sO_C", "child", &models::contract::ContractRequest::child, kOptional),
    field("sO_P", "parent", &models::contract::ContractRequest::parent, kOptional),
    field("sO_PEO", "stop_part", &models::contract::ContractRequest::stop_part, kOptional),
};

template <>
inline constexpr auto kRecord<models::contract::DayTradeRequest> = RecordInfo{"DayTradeRequest"};
template <>
inline constexpr auto kFields<models::contract::DayTradeRequest> = FieldList{
    field("sO_C", "child", &models::contract::DayTradeRequest::child, kOptional),
    field("sO_DT", "exit", &models::contract::DayTradeRequest::exit),
    field("sO_DTF", "fixed_exit", &models::contract::DayTradeRequest::fixed_exit, kOptional),
    field("sO_P", "parent", &models::contract::DayTradeRequest::parent),
};

}  // namespace kavro::util

namespace kavro::models::contract {

// The night-session code of a futures/options submission: "31" FutureNight, "32" OptionNight;
// nothing for the day sessions and for stock submissions (no market type).
std::optional<std::string> contract_channel_code(std::optional<FutOptConditionMarketType> market_type);

}  // namespace kavro::models::contract

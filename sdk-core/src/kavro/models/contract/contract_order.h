#pragma once
// The records of a smart-order submission (SmartOrderBody) and the builders that fill them for
// condition orders, stop orders and their take-profit/stop-loss children; the request objects
// that carry them ("sO_P" main record, "sO_C" children, "sO_PEO" stop part).
//
// The builders only compute: the operations (kavro/kavro_sdk/contract.h) check accounts, dates and
// orders first, and pass dates already in the slash form.
//
// Pure functions apart from the clock (the year digit of a futures symbol); callable from any
// thread.

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/error.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/auth/login_reply.h"
#include "kavro/models/contract/child_order.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/order_content.h"
#include "util/json.h"
#include "util/record.h"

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

// The main record of a condition order ("orderLevel" "0"). Refused: mixed symbols
// (MultiConditionSymbolError), for futures/options a night-session order with a time condition
// (NightOrderNotSupportTimeConditionError), and whatever the content or the texts refuse.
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

// The finishing touches of a stop order's stop part.
void set_content_notify(SmartOrderBody& body, const std::string& notify);
void set_order_level(SmartOrderBody& body, const std::string& level);
void set_second_part(SmartOrderBody& body, std::optional<OrderContent> content, std::string text);

// The request text: the JSON text of the request object, keys in byte order.
std::string request_text(const SmartOrderBody& body);
std::string request_text(const ContractRequest& request);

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
inline constexpr auto kFields<models::contract::SmartOrderBody> = std::tuple{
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
inline constexpr auto kFields<models::contract::ContractRequest> = std::tuple{
    field("sO_C", "child", &models::contract::ContractRequest::child, kOptional),
    field("sO_P", "parent", &models::contract::ContractRequest::parent, kOptional),
    field("sO_PEO", "stop_part", &models::contract::ContractRequest::stop_part, kOptional),
};

}  // namespace kavro::util

namespace kavro::models::contract {

// The night-session code of a futures/options submission: "31" FutureNight, "32" OptionNight;
// nothing for the day sessions and for stock submissions (no market type).
std::optional<std::string> contract_channel_code(std::optional<FutOptConditionMarketType> market_type);

}  // namespace kavro::models::contract

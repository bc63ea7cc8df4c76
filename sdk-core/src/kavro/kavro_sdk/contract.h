#pragma once
// The condition-order submissions: a stock condition order (place_contract_order), a
// futures/options condition order (place_futopt_contract_order) and a stock stop order
// (condition_stop_order), each with optional take-profit/stop-loss children; time-slice orders of
// both kinds (time_slice_order, futopt_time_slice_order) and the stock day-trade condition order
// (condition_daytrade). Each returns the GUID under which the smart-order service holds the order.
//
// A submission runs the single orders' signed path in two steps:
//   1. make_*            under the SDK mutex: checks in this order (account type, logged in, the
//                        account among the logged-in ones, the permission; the order, the
//                        children, the dates), the records and the command;
//   2. submit_contract   without the SDK mutex: sign with the context's certificate (no lock), id
//                        and send under the connector mutex, refused when the connection of the
//                        checks is gone (kavro/kavro_sdk/order_command.h); wait without a lock;
//                        one "client" timing line whatever the outcome; "RESPONSE" read.
// place_contract_order and its siblings run both steps for a caller that holds the SDK mutex
// throughout.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/condition.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/day_trade.h"
#include "kavro/models/contract/response.h"
#include "kavro/models/contract/split_description.h"
#include "vocabulary/error.h"

namespace kavro::models::auth {
struct PersonalInfo;
}  // namespace kavro::models::auth

namespace kavro::kavro_sdk {

class KavroSdk;

// The validity window of a conditional order's end date, from today (UTC).
inline constexpr std::uint64_t kConditionValidityDays = 90;
inline constexpr std::string_view kConditionValidityName = "Conditional orders";

// Everything step 2 needs; nothing in it refers to the SDK object's guarded state.
struct ContractSubmission {
  OrderContext context;
  methods::ConditionCommand command;
  std::string_view tag;  // starts the timing line
};

// The arguments of a condition order, in the order the Python methods take them.
template <typename Order, typename Wrapper>
struct ConditionArgs {
  models::auth::Account account;
  std::string start_date;
  std::string end_date;
  StopSign stop_sign = StopSign::Full;
  Order order;
  std::vector<models::contract::Condition> conditions;
  std::optional<Wrapper> child_info;
};
using StockConditionArgs = ConditionArgs<models::contract::ConditionOrder, models::contract::TPSLWrapper>;
using FutOptConditionArgs =
    ConditionArgs<models::contract::FutOptConditionOrder, models::contract::FutOptTPSLWrapper>;

// The pieces of step 1 that every submission shares (caller holds the SDK mutex).
//
// The account's type text against the order's kind, the login, the account among the logged-in
// ones (AccountTypeError as well), the permission of the order's kind.
std::expected<void, GeneralError> check_contract_access(KavroSdk& sdk, const models::auth::Account& account,
                                                        AccountKind kind);

struct ContractDates {
  std::string start;  // "%Y/%m/%d"
  std::string end;
};
// The start date in either accepted form; the end date also within `validity_days` of today (UTC).
// DateFormatError or DateOutOfRangeError naming the window.
std::expected<ContractDates, GeneralError> contract_dates(
    std::string start, std::string end, std::uint64_t validity_days = kConditionValidityDays,
    std::string_view validity_name = kConditionValidityName);

// The login record the builders take the user's ID from. A logged-in SDK always has one; without
// it the operation is refused as not logged in rather than sent with an empty user.
std::expected<const models::auth::PersonalInfo*, GeneralError> contract_user(const KavroSdk& sdk);

// The submission of a request text: the order context of the kind (its account check and
// permission), the kind's smart-order common part, the outer record.
ContractSubmission contract_submission(KavroSdk& sdk, AccountKind kind, std::string webapi,
                                       std::string request, std::optional<std::string> lino,
                                       std::string_view tag);

// Step 1 (caller holds the SDK mutex). Webapi "Subscribe" (with children "Subscribe2") and
// "SubscribeAPI" for the stop order.
std::expected<ContractSubmission, GeneralError> make_place_contract_order(KavroSdk& sdk,
                                                                          StockConditionArgs args);
std::expected<ContractSubmission, GeneralError> make_place_futopt_contract_order(KavroSdk& sdk,
                                                                                 FutOptConditionArgs args);
std::expected<ContractSubmission, GeneralError> make_condition_stop_order(
    KavroSdk& sdk, StockConditionArgs args, std::vector<models::contract::Condition> stop_conditions,
    std::optional<std::vector<models::contract::Condition>> second_stop_conditions);

// The validity window of a time-slice order's end date, from today (UTC).
inline constexpr std::uint64_t kTimeSliceValidityDays = 180;
inline constexpr std::string_view kTimeSliceValidityName = "Time Slice Order condition orders";

// The arguments of a time-slice order, in the order the Python methods take them.
template <typename Order>
struct TimeSliceArgs {
  models::auth::Account account;
  std::string start_date;
  std::string end_date;
  StopSign stop_sign = StopSign::Full;
  models::contract::SplitDescription split_description;
  Order order;
};
using StockTimeSliceArgs = TimeSliceArgs<models::contract::ConditionOrder>;
using FutOptTimeSliceArgs = TimeSliceArgs<models::contract::FutOptConditionOrder>;

// The arguments of a day-trade condition order. Its records start and end on the trading day (the
// date at UTC+8 when the order is made); `end_time` goes out as given.
struct DayTradeArgs {
  models::auth::Account account;
  StopSign stop_sign = StopSign::Full;
  std::string end_time;
  std::vector<models::contract::Condition> conditions;
  models::contract::ConditionOrder order;
  models::contract::ConditionDayTrade day_trade;
  std::optional<models::contract::TPSLWrapper> child_info;
  std::optional<bool> fix_session;  // true adds the closing order at 13:40:00
};

// Step 1 (caller holds the SDK mutex). Webapi "SplitSmartOrder" (futures/options with the night
// code of the order's market) and "SubscribeDT".
std::expected<ContractSubmission, GeneralError> make_time_slice_order(KavroSdk& sdk, StockTimeSliceArgs args);
std::expected<ContractSubmission, GeneralError> make_futopt_time_slice_order(KavroSdk& sdk,
                                                                             FutOptTimeSliceArgs args);
std::expected<ContractSubmission, GeneralError> make_condition_daytrade(KavroSdk& sdk, DayTradeArgs args);

// Both steps.
std::expected<models::contract::ConditionOrderResult, GeneralError> time_slice_order(KavroSdk& sdk,
                                                                                     StockTimeSliceArgs args);
std::expected<models::contract::ConditionOrderResult, GeneralError> futopt_time_slice_order(
    KavroSdk& sdk, FutOptTimeSliceArgs args);
std::expected<models::contract::ConditionOrderResult, GeneralError> condition_daytrade(KavroSdk& sdk,
                                                                                       DayTradeArgs args);

// Step 2 (no lock held).
std::expected<models::contract::ConditionOrderResult, GeneralError> submit_contract(
    const ContractSubmission& submission);

// Step 2 up to the reply: the body that passed its status check, or the call's error; the timing
// line is written whatever the outcome. The cancellation reads its own record from it.
std::expected<util::Json, GeneralError> send_contract(const ContractSubmission& submission);

// Both steps.
std::expected<models::contract::ConditionOrderResult, GeneralError> place_contract_order(
    KavroSdk& sdk, StockConditionArgs args);
std::expected<models::contract::ConditionOrderResult, GeneralError> place_futopt_contract_order(
    KavroSdk& sdk, FutOptConditionArgs args);
std::expected<models::contract::ConditionOrderResult, GeneralError> condition_stop_order(
    KavroSdk& sdk, StockConditionArgs args, std::vector<models::contract::Condition> stop_conditions,
    std::optional<std::vector<models::contract::Condition>> second_stop_conditions);

}  // namespace kavro::kavro_sdk

#pragma once
// The smart-order submissions: a stock condition order (make_place_contract_order), a
// futures/options condition order (make_place_futopt_contract_order) and a stock stop order
// (make_condition_stop_order), each with optional take-profit/stop-loss children; time-slice
// orders of both kinds (make_time_slice_order, make_futopt_time_slice_order) and the stock
// day-trade condition order (make_condition_daytrade). Each gives the GUID under which the
// smart-order service holds the order.
//
// Each make_* is the first step of the one order path (kavro/kavro_sdk/order_command.h: run_order
// calls it under the SDK mutex): the checks in this order (account type, logged in, the account
// among the logged-in ones, the permission; the order, the children, the dates), the records and
// the command. run_order then signs it without a lock, hands it over under the connector mutex with
// the generation and login-epoch guards, waits without a lock, writes the "client" timing line
// whatever the outcome (timed from the signature on) and reads "RESPONSE".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/condition.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/day_trade.h"
#include "kavro/models/contract/response.h"
#include "kavro/models/contract/split_description.h"
#include "util/json.h"
#include "vocabulary/error.h"

namespace kavro::models::auth {
struct PersonalInfo;
}  // namespace kavro::models::auth

namespace kavro::kavro_sdk {

class KavroSdk;

// The "client" timing tags of the submissions.
inline constexpr std::string_view kPlaceContractTag = "[place_contract_order]: ";
inline constexpr std::string_view kConditionStopTag = "[condition_stop_order]: ";
inline constexpr std::string_view kTimeSliceTag = "[condition_single]: ";
inline constexpr std::string_view kDayTradeTag = "[condition_daytrade]: ";

// The validity window of a conditional order's end date, from today (UTC).
inline constexpr std::uint64_t kConditionValidityDays = 90;
inline constexpr std::string_view kConditionValidityName = "Conditional orders";

// A submission's command: its reply's "RESPONSE" read as the service's verdict.
using SmartOrderCommand = OrderCommand<models::contract::ConditionOrderResult>;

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

// A stop order: a condition order with the conditions of its stop part and, optionally, a second
// group of them.
struct StopOrderArgs {
  StockConditionArgs condition;
  std::vector<models::contract::Condition> stop_conditions;
  std::optional<std::vector<models::contract::Condition>> second_stop_conditions;
};

// The pieces of a submission's checks that every submission shares (caller holds the SDK mutex).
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

// The smart-order command of a request text, unsigned yet: the kind's smart-order common part
// ("domn" "1" or "2", "sbdm" "0"), the outer record (webapi, request, lino) and "_json" 1, no
// account part.
methods::ConditionCommand smart_condition_command(AccountKind kind, std::string webapi, std::string request,
                                                  std::optional<std::string> lino);

// A smart-order command as the order path takes it: signed when a certificate is loaded, its reply
// body read by `read`, timed whatever the outcome.
template <typename Result>
OrderCommand<Result> smart_order_command(methods::ConditionCommand command,
                                         std::expected<Result, GeneralError> (*read)(const util::Json&)) {
  return OrderCommand<Result>{[command = std::move(command)](const CertificateSlot& certificate) {
                                return methods::prepare_condition_command(command, certificate);
                              },
                              [read](util::Json body) {
                                const util::ReleaseAtEnd release(body);
                                return read(body);
                              },
                              OrderTiming::EveryOutcome};
}

// The command of a submission: smart_order_command with the submission reply's reader.
SmartOrderCommand submission_command(AccountKind kind, std::string webapi, std::string request,
                                     std::optional<std::string> lino);

// Webapi "Subscribe" (with children "Subscribe2"; the futures/options night sessions with their
// night code) and "SubscribeAPI" for the stop order.
std::expected<SmartOrderCommand, GeneralError> make_place_contract_order(KavroSdk& sdk,
                                                                         StockConditionArgs args);
std::expected<SmartOrderCommand, GeneralError> make_place_futopt_contract_order(KavroSdk& sdk,
                                                                                FutOptConditionArgs args);
std::expected<SmartOrderCommand, GeneralError> make_condition_stop_order(KavroSdk& sdk, StopOrderArgs args);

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

// Webapi "SplitSmartOrder" (futures/options with the night code of the order's market) and
// "SubscribeDT".
std::expected<SmartOrderCommand, GeneralError> make_time_slice_order(KavroSdk& sdk, StockTimeSliceArgs args);
std::expected<SmartOrderCommand, GeneralError> make_futopt_time_slice_order(KavroSdk& sdk,
                                                                            FutOptTimeSliceArgs args);
std::expected<SmartOrderCommand, GeneralError> make_condition_daytrade(KavroSdk& sdk, DayTradeArgs args);

}  // namespace kavro::kavro_sdk

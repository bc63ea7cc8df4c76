#pragma once
// Reading back and cancelling the orders that the smart-order service holds: seven queries, each
// returning the service's entries (ConditionDetail), and the cancellation of one order by its
// GUID, returning the service's advisory text.
//
// A `market` of none makes a call a stock-account call ("marketType" "T", StockTrading, the stock
// common part); a FutOptConditionMarketType member makes it a futures/options call of that market
// ("F", "O", "G" or "P"; the night sessions add "lino" "31" or "32"; FutoptTrading).
//
// Checks, before anything is sent (a refusal sends and logs nothing):
//  - query_trail_order, query_trail_order_history, query_condition_order,
//    query_condition_history_all and cancel_condition_order: the account is a logged-in account
//    of the market's kind (AccountTypeError, then NotLoginError);
//  - query_condition_by_guid, query_condition_daytrade_by_guid and query_time_slice_order: only
//    that someone is logged in (NotLoginError); they keep instead only the entries of the given
//    account number, so an account of another user or kind finds nothing;
//  - then the permission of the market's kind (the day-trade query: always StockTrading);
//  - the two history queries: each date in the slash or compact form (DateFormatError), sent in
//    the slash form; neither their order nor the length of the period is judged.
//
// Threads: each query runs on the caller's thread with the SDK mutex held and holds the connector
// mutex for its call and wait. The cancellation is a command of the one order path
// (kavro/kavro_sdk/order_command.h): make_cancel_condition_order runs under the SDK mutex, and
// run_order signs it without a lock, takes the connector mutex only around the hand-over and
// waits without a lock. Every call that passed its checks writes one "client" timing line,
// whatever its outcome.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/order_command.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/contract/condition_detail.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

class KavroSdk;

using ConditionDetails = std::vector<models::contract::ConditionDetail>;
using ConditionMarket = std::optional<FutOptConditionMarketType>;

std::expected<ConditionDetails, GeneralError> query_trail_order(KavroSdk& sdk, models::auth::Account account,
                                                                ConditionMarket market);
std::expected<ConditionDetails, GeneralError> query_trail_order_history(KavroSdk& sdk,
                                                                        models::auth::Account account,
                                                                        std::string start_date,
                                                                        std::string end_date,
                                                                        ConditionMarket market);
// "QCT01" to "QCT11" by the status; "QCT01" without one.
std::expected<ConditionDetails, GeneralError> query_condition_order(
    KavroSdk& sdk, models::auth::Account account, ConditionMarket market,
    std::optional<ConditionStatus> condition_status);
// "QCH01" to "QCH06" by the history type; "QCH01" without one.
std::expected<ConditionDetails, GeneralError> query_condition_history_all(
    KavroSdk& sdk, models::auth::Account account, std::string start_date, std::string end_date,
    ConditionMarket market, std::optional<HistoryStatus> history_type);
std::expected<ConditionDetails, GeneralError> query_condition_by_guid(KavroSdk& sdk,
                                                                      models::auth::Account account,
                                                                      std::string guid,
                                                                      ConditionMarket market);
std::expected<ConditionDetails, GeneralError> query_condition_daytrade_by_guid(KavroSdk& sdk,
                                                                               models::auth::Account account,
                                                                               std::string guid);
std::expected<ConditionDetails, GeneralError> query_time_slice_order(KavroSdk& sdk,
                                                                     models::auth::Account account,
                                                                     std::string batch_no,
                                                                     ConditionMarket market);
inline constexpr std::string_view kCancelConditionTag = "[cancel_condition_order]: ";

// The arguments of a cancellation, in the order the Python methods take them.
struct CancelConditionArgs {
  models::auth::Account account;
  std::string guid;
  ConditionMarket market;
};

// The cancellation's command, whose result is the service's advisory text. Sent as the logged-in
// user (the personal ID of the login reply): NotLoginError without one.
std::expected<OrderCommand<std::string>, GeneralError> make_cancel_condition_order(KavroSdk& sdk,
                                                                                   CancelConditionArgs args);

}  // namespace kavro::kavro_sdk

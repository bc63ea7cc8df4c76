#pragma once
// The trailing-profit submissions: a stock trailing order (trail_profit_order) and a
// futures/options one (futopt_trail_profit_order). Each returns the GUID under which the
// smart-order service holds the order.
//
// They run the two steps of the condition-order submissions (kavro/kavro_sdk/contract.h): make_*
// under the SDK mutex checks, in this order, the account's type against the order's kind (a
// futures/options order on a stock account is AccountTypeError), the login, the account among the
// logged-in ones, the permission of the order's kind; then the order, the start date and the end
// date (within 90 days), and builds the one record the request text holds (webapi "Subscribe",
// never a night-session code). submit_contract signs, sends, waits, writes the timing line
// "[trail_profit_order]: ..." and reads the reply.

#include <expected>
#include <string>

#include "kavro/kavro_sdk/contract.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/contract/response.h"
#include "kavro/models/trail/trail_order.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

class KavroSdk;

// The arguments of a trailing order, in the order the Python methods take them.
template <typename Order>
struct TrailArgs {
  models::auth::Account account;
  std::string start_date;
  std::string end_date;
  StopSign stop_sign = StopSign::Full;
  Order trail_order;
};
using StockTrailArgs = TrailArgs<models::trail::TrailOrder>;
using FutOptTrailArgs = TrailArgs<models::trail::FutOptTrailOrder>;

// Step 1 (caller holds the SDK mutex).
std::expected<ContractSubmission, GeneralError> make_trail_profit_order(KavroSdk& sdk, StockTrailArgs args);
std::expected<ContractSubmission, GeneralError> make_futopt_trail_profit_order(KavroSdk& sdk,
                                                                               FutOptTrailArgs args);

// Both steps (caller holds the SDK mutex throughout).
std::expected<models::contract::ConditionOrderResult, GeneralError> trail_profit_order(KavroSdk& sdk,
                                                                                       StockTrailArgs args);
std::expected<models::contract::ConditionOrderResult, GeneralError> futopt_trail_profit_order(
    KavroSdk& sdk, FutOptTrailArgs args);

}  // namespace kavro::kavro_sdk

#pragma once
// The trailing-profit submissions: a stock trailing order (make_trail_profit_order) and a
// futures/options one (make_futopt_trail_profit_order). Each gives the GUID under which the
// smart-order service holds the order.
//
// They are commands of the one order path like the condition orders (kavro/kavro_sdk/contract.h):
// make_* runs under the SDK mutex and checks, in this order, the account's type against the order's
// kind (a futures/options order on a stock account is AccountTypeError), the login, the account
// among the logged-in ones, the permission of the order's kind; then the order, the start date and
// the end date (within 90 days), and builds the one record the request text holds (webapi
// "Subscribe", never a night-session code). run_order signs, sends, waits, writes the timing line
// "[trail_profit_order]: ..." whatever the outcome and reads the reply.

#include <expected>
#include <string>
#include <string_view>

#include "kavro/kavro_sdk/contract.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/trail/trail_order.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

class KavroSdk;

inline constexpr std::string_view kTrailProfitTag = "[trail_profit_order]: ";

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

std::expected<SmartOrderCommand, GeneralError> make_trail_profit_order(KavroSdk& sdk, StockTrailArgs args);
std::expected<SmartOrderCommand, GeneralError> make_futopt_trail_profit_order(KavroSdk& sdk,
                                                                              FutOptTrailArgs args);

}  // namespace kavro::kavro_sdk

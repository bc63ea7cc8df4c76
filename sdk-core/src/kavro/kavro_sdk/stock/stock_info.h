#pragma once
// The day-trade and stock information of one stock for one stock account. It makes the account
// check (stock) but no permission check, writes its entry line at debug level after the check,
// and hands its reading failures back as plain messages.
//
// The futures/options product list of one market, which the product-code maps are loaded from:
// no account, only the logged-in state is checked; entry line at debug level, timing line at info
// level (target "client"), reading failures as plain messages.
//
// Threads: the caller holds the SDK mutex; the connector mutex is taken and released inside.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/constants.h"
#include "kavro/error.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/futopt_info.h"
#include "kavro/models/stock/margin_loan_quota.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

inline constexpr std::string_view kStockInfoTarget = "sdk_core::kavro::kavro_sdk::stock::stock_info";

std::expected<models::stock::DayTradeStockInfo, GeneralError> daytrade_and_stock_info(KavroSdk& sdk,
                                                                                      models::auth::Account account,
                                                                                      std::string symbol);

// NotLoginError when logged out (nothing sent); the waiting sender's error; "查無資料" without a
// list in the reply; the reader's message for a record that does not read.
std::expected<std::vector<models::futopt::FutOptSymbolMeta>, GeneralError> future_option_mapping(
    KavroSdk& sdk, FutOptMarketType market_type);

}  // namespace kavro::kavro_sdk::stock

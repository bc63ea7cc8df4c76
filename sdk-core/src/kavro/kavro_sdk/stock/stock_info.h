#pragma once
// The day-trade and stock information of one stock for one stock account. It makes the account
// check (stock) but no permission check, writes its entry line at debug level after the check,
// and hands its reading failures back as plain messages.
//
// Threads: the caller holds the SDK mutex; the connector mutex is taken and released inside.

#include <expected>
#include <string>
#include <string_view>

#include "kavro/error.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/margin_loan_quota.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

inline constexpr std::string_view kStockInfoTarget = "sdk_core::kavro::kavro_sdk::stock::stock_info";

std::expected<models::stock::DayTradeStockInfo, GeneralError> daytrade_and_stock_info(KavroSdk& sdk,
                                                                                      models::auth::Account account,
                                                                                      std::string symbol);

}  // namespace kavro::kavro_sdk::stock

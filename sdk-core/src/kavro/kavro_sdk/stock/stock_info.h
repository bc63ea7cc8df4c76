#pragma once
// The information queries of one stock account: the margin and short-sale quotas and the day-trade
// information of one stock (one gateway query, read two ways), the quote of one symbol and the
// snapshot of every listed security of some stock types.
//
// All four make the account check (stock) first, and no permission check; a refused account
// writes no line. Their entry lines are at debug level with this file's module path as target
// (so they stay out of the client log); their timing lines are the frame's (target "client").
// Their reading failures come back as plain messages.
//
// The futures/options product list of one market, which the product-code maps are loaded from:
// no account, only the logged-in state is checked; entry line at debug level, timing line at info
// level (target "client"), reading failures as plain messages.
//
// Threads: the caller holds the SDK mutex; the connector mutex is taken and released inside.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/futopt_info.h"
#include "kavro/models/stock/margin_loan_quota.h"
#include "kavro/models/stock/stock_quote.h"
#include "logging/targets.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

// The symbol is sent as given (not checked, not trimmed).
std::expected<models::stock::MarginShortQuota, GeneralError> margin_quota(KavroSdk& sdk,
                                                                          models::auth::Account account,
                                                                          std::string symbol);

std::expected<models::stock::DayTradeStockInfo, GeneralError> daytrade_and_stock_info(
    KavroSdk& sdk, models::auth::Account account, std::string symbol);

// NotLoginError when logged out (nothing sent); the waiting sender's error; "查無資料" without a
// list in the reply; the reader's message for a record that does not read.
std::expected<std::vector<models::futopt::FutOptSymbolMeta>, GeneralError> future_option_mapping(
    KavroSdk& sdk, FutOptMarketType market_type);

// No market type is Common. Only Common, Fixing and IntradayOdd are asked for; any other member
// is refused with "不支援此 MarketType" before anything is sent. The request is dated in UTC.
std::expected<models::stock::SymbolQuote, GeneralError> query_symbol_quote(
    KavroSdk& sdk, models::auth::Account account, std::string symbol, std::optional<MarketType> market_type);

// The market type as for the quote; no stock types is [Stock] (an empty list stays empty). The
// request carries neither the account nor the common part: the snapshot is public.
std::expected<std::vector<models::stock::SymbolQuote>, GeneralError> query_symbol_snapshot(
    KavroSdk& sdk, models::auth::Account account, std::optional<MarketType> market_type,
    std::optional<std::vector<StockType>> stock_types);

}  // namespace kavro::kavro_sdk::stock

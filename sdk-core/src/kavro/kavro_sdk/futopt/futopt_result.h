#pragma once
// The estimated margin of a futures/options order: what the gateway says the order would need,
// without placing it. The order is judged as a placement judges it (account, permission, hard
// checks, symbol splits and the product look-up), but the user_def rules are not applied and no
// event is sent; the night markets are asked as their day markets.
//
// Threads: the caller holds the SDK mutex. The product look-up takes one map mutex at a time
// before the connector mutex is taken; the connector mutex is held from building the request
// until the reply (or the call's failure) has come.
//
// Log lines: "[query estimate margin]" at debug level (target the module path below) before the
// request, "[[query estimate margin]]: <elapsed>" at info level (target "client") after it.

#include <expected>
#include <string_view>

#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/estimate_margin.h"
#include "kavro/models/futopt/futopt_order.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

// The refusals of the checks and the look-up (nothing sent), the sender's error unchanged, or a
// plain message with the reader's text for a reply that does not read ("查無資料" without the
// margin record).
std::expected<models::futopt::EstimateMargin, GeneralError> query_estimate_margin(
    KavroSdk& sdk, const models::auth::Account& account, models::futopt::FutOptOrder order);

}  // namespace kavro::kavro_sdk::futopt

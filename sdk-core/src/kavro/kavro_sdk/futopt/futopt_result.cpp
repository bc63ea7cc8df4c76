/*
 * Asks the gateway for the margin of an order by building the same request body as a placement and
 * converting it to a margin request. Each check returns at once, so the call is reached only with
 * a body that passed them all.
 */
#include "kavro/kavro_sdk/futopt/futopt_result.h"

#include <utility>

#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/futopt_info.h"
#include "logging/log.h"

namespace kavro::kavro_sdk::futopt {

namespace {

// The margin of a night-market order is asked as of its day market.
FutOptMarketType day_market(FutOptMarketType market_type) {
  // The default branch returns day markets and all others unchanged, so a second pass alters
  // nothing: FutureNight gives Future, and Future stays Future.
  switch (market_type) {
    case FutOptMarketType::FutureNight:
      return FutOptMarketType::Future;
    case FutOptMarketType::OptionNight:
      return FutOptMarketType::Option;
    default:
      return market_type;
  }
}

}  // namespace

std::expected<models::futopt::EstimateMargin, GeneralError> query_estimate_margin(
    KavroSdk& sdk, const models::auth::Account& account, models::futopt::FutOptOrder order) {
  if (auto ok = sdk.check_account(account, AccountKind::FutOpt); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto ok = sdk.check_permission(PermissionModule::FutoptTrading); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = models::futopt::validate_futopt_order(order); !ok)
    return std::unexpected(std::move(ok.error()));
  // Consumes the order, so the validation above has to come first.
  auto body = models::futopt::build_futopt_place_order_body(std::move(order));
  if (!body) return std::unexpected(std::move(body.error()));
  const FutOptSymbolMaps maps{sdk.future_symbol_by_code(), sdk.option_multiplier_by_symbol()};
  if (auto ok = apply_futopt_symbol_maps(maps, *body); !ok) return std::unexpected(std::move(ok.error()));
  // Done only after the look-up, which therefore sees the market the order named: a FutureNight
  // order is looked up as FutureNight but asked as Future.
  body->market_type = day_market(body->market_type);

  KLOG_DEBUG(kFutoptResultTarget, "[query estimate margin]");
  auto reply = stock::timed_call(sdk, account, sdk.futopt_common(),
                                 "[[query estimate margin]]: ", methods::to_estimate_margin_request(*body));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto margin = models::futopt::parse_estimate_margin(*reply);
  if (!margin) return std::unexpected(stock::error_into_message_error(margin.error()));
  return std::move(*margin);
}

}  // namespace kavro::kavro_sdk::futopt

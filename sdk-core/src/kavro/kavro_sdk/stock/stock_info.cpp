#include "kavro/kavro_sdk/stock/stock_info.h"

#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/accounting.h"
#include "kavro/methods/futopt_info.h"
#include "logging/log.h"

namespace kavro::kavro_sdk::stock {

std::expected<models::stock::DayTradeStockInfo, GeneralError> daytrade_and_stock_info(KavroSdk& sdk,
                                                                                      models::auth::Account account,
                                                                                      std::string symbol) {
  if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok) return std::unexpected(std::move(ok.error()));
  KLOG_DEBUG(kStockInfoTarget, "[daytrade_and_stock_info]");
  auto reply = timed_account_call(sdk, account, "[daytrade_and_stock_info]: ",
                                  methods::new_stock_info_request(std::move(symbol)), &methods::call_margin_quota);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto info = models::stock::read_day_trade_stock_info(*reply);
  if (!info) return std::unexpected(error_into_message_error(info.error()));
  return std::move(*info);
}

std::expected<std::vector<models::futopt::FutOptSymbolMeta>, GeneralError> future_option_mapping(
    KavroSdk& sdk, FutOptMarketType market_type) {
  if (auto ok = sdk.ensure_logged_in(); !ok) return std::unexpected(std::move(ok.error()));
  KLOG_DEBUG(kStockInfoTarget, "[future_option_mapping] {}", member_name(market_type));
  auto reply = timed_call(sdk, std::nullopt, std::nullopt, "[future_option_mapping]: ",
                          methods::FutOptItems{market_type}, &methods::call_future_option_mapping);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto list = models::futopt::future_option_mapping_from_reply(*reply);
  if (!list) return std::unexpected(error_into_message_error(list.error()));
  return std::move(*list);
}

}  // namespace kavro::kavro_sdk::stock

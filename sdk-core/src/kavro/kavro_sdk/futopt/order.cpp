#include "kavro/kavro_sdk/futopt/order.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::futopt {

namespace {

using models::auth::Account;
using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderRequest;
using models::futopt::FutOptOrderResult;

GeneralError symbol_name_error() { return FutOptSymbolError(FutOptSymbolErrorVariants::SymbolNameError{}); }

std::optional<std::string> look_up(ProductCodeMap& map, const std::string& key) {
  std::lock_guard lock(map.mutex);
  auto it = map.map.find(key);
  if (it == map.map.end()) return std::nullopt;
  return it->second;
}

// The strike the gateway takes: strike / multiplier * 10 in single precision, in the shortest
// text that reads back to the same float, without exponent and without a trailing ".0". A
// multiplier that gives no finite strike (0, or a map entry reading "inf" or "nan") gives none: a
// signed order must never carry "inf" or "nan" as its strike.
std::optional<std::string> strike_text(std::int32_t strike, const std::string& multiplier_text) {
  float multiplier = 0;
  auto [end, ec] = std::from_chars(multiplier_text.data(), multiplier_text.data() + multiplier_text.size(), multiplier);
  if (ec != std::errc() || end != multiplier_text.data() + multiplier_text.size()) return std::nullopt;
  const float value = static_cast<float>(strike) / multiplier * 10.0F;
  if (!std::isfinite(value)) return std::nullopt;
  std::string text = fmt::format("{}", value);
  if (text.find('e') != std::string::npos) {
    text = fmt::format("{:f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// The product symbol of a futures product code.
std::expected<void, GeneralError> map_future(ProductCodeMap& map, std::string& code) {
  auto symbol = look_up(map, code);
  if (!symbol) return std::unexpected(symbol_name_error());
  code = std::move(*symbol);
  return {};
}

// The strike text of an option leg from its product's multiplier.
std::expected<void, GeneralError> map_option(ProductCodeMap& map, const std::string& code, std::int32_t strike,
                                             std::optional<std::string>& out) {
  auto multiplier = look_up(map, code);
  if (!multiplier) return std::unexpected(symbol_name_error());
  auto text = strike_text(strike, *multiplier);
  if (!text) return std::unexpected(symbol_name_error());
  out = std::move(*text);
  return {};
}

}  // namespace

FutOptOrderContext futopt_order_context(KavroSdk& sdk) {
  FutOptOrderContext context;
  static_cast<OrderContext&>(context) =
      order_context(sdk, AccountKind::FutOpt, PermissionModule::FutoptTrading, sdk.futopt_common());
  context.maps = FutOptSymbolMaps{sdk.future_symbol_by_code(), sdk.option_multiplier_by_symbol()};
  return context;
}

std::expected<void, GeneralError> apply_futopt_symbol_maps(const FutOptSymbolMaps& maps, FutOptOrderRequest& request) {
  switch (request.market_type) {
    case FutOptMarketType::Future:
    case FutOptMarketType::FutureNight: {
      if (!maps.future_symbol_by_code) return std::unexpected(symbol_name_error());
      if (auto ok = map_future(*maps.future_symbol_by_code, request.symbol); !ok) return ok;
      if (request.second_symbol) return map_future(*maps.future_symbol_by_code, *request.second_symbol);
      return {};
    }
    case FutOptMarketType::Option:
    case FutOptMarketType::OptionNight: {
      if (!maps.option_multiplier_by_symbol) return std::unexpected(symbol_name_error());
      auto& map = *maps.option_multiplier_by_symbol;
      if (auto ok = map_option(map, request.symbol, request.strike, request.exercise_price); !ok) return ok;
      if (request.second_symbol) {
        return map_option(map, *request.second_symbol, request.second_strike, request.second_exercise_price);
      }
      return {};
    }
    case FutOptMarketType::UnSupported:
    case FutOptMarketType::UnDefined:
      break;
  }
  return {};
}

std::expected<FutOptPlaceOrderCommand, GeneralError> make_place_futopt_order(
    const FutOptOrderContext& context, const Account& account, FutOptOrder order, bool is_async) {
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  KLOG_INFO(kClientTarget, "[place_futopt_order] account={},order={}, is_async={}", util::single_line(account),
            util::single_line(order, util::TextFlavor::Python), flag_text(is_async));
  apply_user_def_rules(order.user_def, "place_futopt_order", context.events);
  if (auto ok = models::futopt::validate_futopt_order(order); !ok) return std::unexpected(std::move(ok.error()));
  auto body = models::futopt::build_futopt_place_order_body(std::move(order));
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto ok = apply_futopt_symbol_maps(context.maps, *body); !ok) return std::unexpected(std::move(ok.error()));
  return order_command_of(account, single_order_common(context.default_stock_common, std::nullopt, is_async),
                          std::move(*body));
}

std::expected<FutOptCancelOrderCommand, GeneralError> make_cancel_order(const OrderContext& context,
                                                                                const Account& account,
                                                                                const FutOptOrderResult& order_result,
                                                                                bool is_async) {
  KLOG_INFO(kClientTarget, "[cancel_order] order={}, is_async={}", util::single_line(order_result),
            flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto common = single_order_common(context.default_stock_common, std::nullopt, is_async);
  auto body = models::futopt::build_futopt_cancel_body(order_result);
  if (!body) return std::unexpected(std::move(body.error()));
  return order_command_of(account, std::move(common), std::move(*body));
}

std::expected<FutOptModifyPriceCommand, GeneralError> make_modify_price(const OrderContext& context,
                                                                                const Account& account,
                                                                                FutOptModifyPrice modify,
                                                                                bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_price] order={},is_async={}", util::single_line(modify), flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = models::futopt::validate_futopt_modify_price(modify); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return order_command_of(account, single_order_common(context.default_stock_common, Oxtp::ModifyPrice, is_async),
                          std::move(modify));
}

std::expected<FutOptModifyLotCommand, GeneralError> make_modify_lot(const OrderContext& context,
                                                                            const Account& account,
                                                                            FutOptModifyLot modify, bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_lot] order={}, is_async={}", util::single_line(modify), flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  return order_command_of(account,
                          single_order_common(context.default_stock_common, Oxtp::ModifyQuantity, is_async),
                          std::move(modify));
}

namespace {

template <typename Data>
std::expected<FutOptOrderCommand, GeneralError> signed_order(std::expected<methods::Command<Data>, GeneralError> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  return signed_command(methods::kOrderCommand, std::move(*made), &models::futopt::futopt_order_result_from_reply);
}

}  // namespace

std::expected<FutOptOrderCommand, GeneralError> place_futopt_order(KavroSdk& sdk, const Account& account,
                                                                   FutOptOrder order, bool is_async) {
  return signed_order(make_place_futopt_order(futopt_order_context(sdk), account, std::move(order), is_async));
}

std::expected<FutOptOrderCommand, GeneralError> cancel_order(KavroSdk& sdk, const Account& account,
                                                             const FutOptOrderResult& order_result, bool is_async) {
  return signed_order(make_cancel_order(futopt_order_context(sdk), account, order_result, is_async));
}

std::expected<FutOptOrderCommand, GeneralError> modify_price(KavroSdk& sdk, const Account& account,
                                                             FutOptModifyPrice modify, bool is_async) {
  return signed_order(make_modify_price(futopt_order_context(sdk), account, std::move(modify), is_async));
}

std::expected<FutOptOrderCommand, GeneralError> modify_lot(KavroSdk& sdk, const Account& account,
                                                           FutOptModifyLot modify, bool is_async) {
  return signed_order(make_modify_lot(futopt_order_context(sdk), account, std::move(modify), is_async));
}

}  // namespace kavro::kavro_sdk::futopt

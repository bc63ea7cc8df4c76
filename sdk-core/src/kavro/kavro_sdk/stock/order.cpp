/*
 * Builds the signed commands for single stock orders in two layers. The make_* functions log the
 * request, check the account, check or convert the record and join it with a common part into a
 * typed command. The four functions at the end create the SDK object's context, call the matching
 * make_* and pass the outcome to signed_order, which returns a refusal or signs the command.
 * Nothing here sends a command: the caller gets it back and runs it later.
 */
#include "kavro/kavro_sdk/stock/order.h"

#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/method_call.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::stock {

namespace {

using models::auth::Account;
using models::stock::ModifyPrice;
using models::stock::ModifyQuantity;
using models::stock::Order;
using models::stock::OrderResult;

}  // namespace

// What makes the context a stock one is in these arguments: account kind, permission and default
// common part. The guard is passed on as given.
StockOrderContext stock_order_context(KavroSdk& sdk, ContextGuard guard) {
  return order_context(sdk, AccountKind::Stock, PermissionModule::StockTrading, sdk.stock_common(), guard);
}

std::expected<PlaceOrderCommand, GeneralError> make_place_order(const StockOrderContext& context,
                                                                const Account& account, Order order,
                                                                bool is_async) {
  // Written before the checks and the user_def rules, so refused orders are logged too, and the
  // line shows the order as the caller gave it.
  KLOG_INFO(kClientTarget, "[place_order] account={},order={}, is_async={}", util::one_line(account),
            util::one_line(order), flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  // Runs after the account check, so a refused account causes no events, but before
  // validate_order, so an order refused there has already sent its own.
  apply_user_def_rules(order.user_def, "place_order", context.events);
  if (auto ok = models::stock::validate_order(order); !ok) return std::unexpected(std::move(ok.error()));
  // No operation is named in the common part, because the order's body carries it. The order is
  // moved last, when nothing here reads it any more.
  return order_command_of(account, single_order_common(context.default_stock_common, std::nullopt, is_async),
                          std::move(order));
}

// Builds the cancel request from the result of an earlier order, so the caller passes back the
// record it received. The log line shows that record but not the account.
std::expected<CancelOrderCommand, GeneralError> make_cancel_order(const StockOrderContext& context,
                                                                  const Account& account,
                                                                  const OrderResult& order_result,
                                                                  bool is_async) {
  KLOG_INFO(kClientTarget, "[cancel_order] order={}, is_async={}", util::one_line(order_result),
            flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto common = single_order_common(context.default_stock_common, std::nullopt, is_async);
  // The conversion is also the check: a result that cannot be turned into a cancel request is
  // refused here, and there is no separate validation step.
  auto body = models::stock::make_cancel_from_result(order_result);
  if (!body) return std::unexpected(std::move(body.error()));
  return order_command_of(account, std::move(common), std::move(*body));
}

std::expected<ModifyPriceCommand, GeneralError> make_modify_price(const StockOrderContext& context,
                                                                  const Account& account, ModifyPrice modify,
                                                                  bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_price] order={},is_async={}", util::one_line(modify),
            flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = models::stock::validate_modify_price(modify); !ok)
    return std::unexpected(std::move(ok.error()));
  // The operation must be named in the common part here, since the ModifyPrice body does not say
  // what is to be done. A new kind of modification needs its own value in this place.
  return order_command_of(account,
                          single_order_common(context.default_stock_common, Oxtp::ModifyPrice, is_async),
                          std::move(modify));
}

std::expected<ModifyQuantityCommand, GeneralError> make_modify_quantity(const StockOrderContext& context,
                                                                        const Account& account,
                                                                        ModifyQuantity modify,
                                                                        bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_quantity] order={}, is_async={}", util::one_line(modify),
            flag_text(is_async));
  // The account is checked before the quantity, so when both are wrong the caller gets the
  // account's error.
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = models::stock::check_modify_quantity(modify); !ok)
    return std::unexpected(std::move(ok.error()));
  // Has the same shape as the price change, and only the Oxtp value in the common part marks it as
  // a quantity change. The two values must not be swapped when code is copied between them.
  return order_command_of(account,
                          single_order_common(context.default_stock_common, Oxtp::ModifyQuantity, is_async),
                          std::move(modify));
}

namespace {

// Brings the four command types, which differ in their body, to the one StockOrderCommand type.
// Data is deduced from the argument, so callers need not name it. A refusal from make_* passes
// through unsigned and unchanged.
template <typename Data>
std::expected<StockOrderCommand, GeneralError> signed_order(
    std::expected<methods::Command<Data>, GeneralError> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  // Two readers go along, both giving an OrderResult: one starts from a reply, the other from the
  // text of a record. They must agree on the record type for the command to have a single result
  // type.
  return signed_command(methods::kOrderCommand, std::move(*made), &models::stock::order_result_from_reply,
                        &models::stock::order_result_from_record_text);
}

}  // namespace

std::expected<StockOrderCommand, GeneralError> place_order(KavroSdk& sdk, const Account& account, Order order,
                                                           bool is_async) {
  // NotTaken is written out because the declaration's default is Taken. The context is a temporary
  // that ends with this statement, so the finished command must not refer to it.
  return signed_order(make_place_order(stock_order_context(sdk, ContextGuard::NotTaken), account,
                                       std::move(order), is_async));
}

std::expected<StockOrderCommand, GeneralError> cancel_order(KavroSdk& sdk, const Account& account,
                                                            const OrderResult& order_result, bool is_async) {
  // The order result is only read, to build the request body, so it is passed by reference where
  // the siblings move their record.
  return signed_order(
      make_cancel_order(stock_order_context(sdk, ContextGuard::NotTaken), account, order_result, is_async));
}

std::expected<StockOrderCommand, GeneralError> modify_price(KavroSdk& sdk, const Account& account,
                                                            ModifyPrice modify, bool is_async) {
  return signed_order(make_modify_price(stock_order_context(sdk, ContextGuard::NotTaken), account,
                                        std::move(modify), is_async));
}

std::expected<StockOrderCommand, GeneralError> modify_quantity(KavroSdk& sdk, const Account& account,
                                                               ModifyQuantity modify, bool is_async) {
  return signed_order(make_modify_quantity(stock_order_context(sdk, ContextGuard::NotTaken), account,
                                           std::move(modify), is_async));
}

}  // namespace kavro::kavro_sdk::stock

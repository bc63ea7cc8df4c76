#include "kavro/kavro_sdk/stock/order.h"

#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/mod.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::stock {

namespace {

using models::auth::Account;
using models::stock::ModifyPrice;
using models::stock::ModifyQuantity;
using models::stock::Order;
using models::stock::OrderResult;

constexpr std::int32_t kUnblockedMode = 2;

std::string_view flag(bool value) { return value ? "true" : "false"; }

void send_event(const SdkEventSender& events, SdkEvent event) {
  if (!events.send(std::move(event))) KLOG_ERROR(kKavroSdkTarget, "send event error");
}

template <typename Data>
methods::Command<Data> command_of(const Account& account, methods::StockCommon common, Data data) {
  return methods::Command<Data>{account, std::move(common), std::move(data), 1};
}

template <typename Command>
std::expected<SentCommand<Command>, GeneralError> make_and_dispatch(const StockOrderContext& context,
                                                                    std::expected<Command, GeneralError> command) {
  if (!command) return std::unexpected(std::move(command.error()));
  return dispatch_order_command(context, std::move(*command));
}

std::uint64_t current_generation(WsConnector& connector) {
  auto& shared = *connector.shared();
  std::lock_guard lock(shared.generation_mutex);
  return shared.generation;
}

}  // namespace

StockOrderContext stock_order_context(KavroSdk& sdk) {
  StockOrderContext context;
  context.check_account = [&sdk](const Account& account) -> std::expected<void, GeneralError> {
    if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok) return ok;
    return sdk.check_permission(PermissionModule::StockTrading);
  };
  context.default_stock_common = sdk.stock_common();
  context.events = sdk.events();
  context.connector = &sdk.connector();
  context.connector_mutex = &sdk.connector_mutex();
  context.certificate = sdk.connector().certificate();
  context.generation = current_generation(sdk.connector());
  return context;
}

namespace detail {

std::expected<transport::PendingCall, GeneralError> send_prepared(const StockOrderContext& context,
                                                                  methods::PreparedRequest request) {
  if (context.connector == nullptr || context.connector_mutex == nullptr) {
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  std::lock_guard lock(*context.connector_mutex);
  if (context.generation && current_generation(*context.connector) != *context.generation) {
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  return methods::call_method_async(*context.connector, std::move(request));
}

}  // namespace detail

void apply_user_def_rules(Order& order, std::string_view operation, const SdkEventSender& events) {
  if (auto invalid = models::stock::strip_invalid_user_def(order)) {
    KLOG_WARN(kClientTarget, "[{}] user_def contains invalid characters: '{}'", operation, *invalid);
    send_event(events, SdkEvent::user_def_invalid(std::move(*invalid)));
  }
  if (auto given = models::stock::truncate_user_def(order)) {
    send_event(events, SdkEvent::user_def_too_long(std::move(*given)));
  }
}

methods::StockCommon single_order_common(methods::StockCommon common, std::optional<Oxtp> oxtp, bool is_async) {
  if (is_async) common.async_flag = kUnblockedMode;
  if (oxtp) common.oxtp = *oxtp;
  return common;
}

std::expected<methods::PlaceOrderCommand, GeneralError> make_place_order(const StockOrderContext& context,
                                                                        const Account& account, Order order,
                                                                        bool is_async) {
  KLOG_INFO(kClientTarget, "[place_order] account={},order={}, is_async={}", util::single_line(account),
            util::single_line(order), flag(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  apply_user_def_rules(order, "place_order", context.events);
  if (auto ok = models::stock::validate_order(order); !ok) return std::unexpected(std::move(ok.error()));
  return command_of(account, single_order_common(context.default_stock_common, std::nullopt, is_async),
                    std::move(order));
}

std::expected<methods::CancelOrderCommand, GeneralError> make_cancel_order(const StockOrderContext& context,
                                                                          const Account& account,
                                                                          const OrderResult& order_result,
                                                                          bool is_async) {
  KLOG_INFO(kClientTarget, "[cancel_order] order={}, is_async={}", util::single_line(order_result), flag(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto common = single_order_common(context.default_stock_common, std::nullopt, is_async);
  auto body = models::stock::make_cancel_from_result(order_result);
  if (!body) return std::unexpected(std::move(body.error()));
  return command_of(account, std::move(common), std::move(*body));
}

std::expected<methods::ModifyPriceCommand, GeneralError> make_modify_price(const StockOrderContext& context,
                                                                          const Account& account,
                                                                          ModifyPrice modify, bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_price] order={},is_async={}", util::single_line(modify), flag(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = models::stock::validate_modify_price(modify); !ok) return std::unexpected(std::move(ok.error()));
  return command_of(account, single_order_common(context.default_stock_common, Oxtp::ModifyPrice, is_async),
                    std::move(modify));
}

std::expected<methods::ModifyQuantityCommand, GeneralError> make_modify_quantity(const StockOrderContext& context,
                                                                                const Account& account,
                                                                                ModifyQuantity modify,
                                                                                bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_quantity] order={}, is_async={}", util::single_line(modify), flag(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = models::stock::check_modify_quantity(modify); !ok) return std::unexpected(std::move(ok.error()));
  return command_of(account, single_order_common(context.default_stock_common, Oxtp::ModifyQuantity, is_async),
                    std::move(modify));
}

std::expected<SentCommand<methods::PlaceOrderCommand>, GeneralError> place_order(const StockOrderContext& context,
                                                                                 const Account& account, Order order,
                                                                                 bool is_async) {
  return make_and_dispatch(context, make_place_order(context, account, std::move(order), is_async));
}

std::expected<SentCommand<methods::CancelOrderCommand>, GeneralError> cancel_order(const StockOrderContext& context,
                                                                                   const Account& account,
                                                                                   const OrderResult& order_result,
                                                                                   bool is_async) {
  return make_and_dispatch(context, make_cancel_order(context, account, order_result, is_async));
}

std::expected<SentCommand<methods::ModifyPriceCommand>, GeneralError> modify_price(const StockOrderContext& context,
                                                                                   const Account& account,
                                                                                   ModifyPrice modify, bool is_async) {
  return make_and_dispatch(context, make_modify_price(context, account, std::move(modify), is_async));
}

std::expected<SentCommand<methods::ModifyQuantityCommand>, GeneralError> modify_quantity(
    const StockOrderContext& context, const Account& account, ModifyQuantity modify, bool is_async) {
  return make_and_dispatch(context, make_modify_quantity(context, account, std::move(modify), is_async));
}

std::expected<util::Json, GeneralError> wait_order_reply(transport::PendingCall& reply) {
  auto value = transport::wait_reply(reply, kOrderReplyTimeout);
  if (!value) return std::unexpected(std::move(value.error()));
  return methods::decode_reply(std::move(*value));
}

std::expected<models::stock::OrderResult, GeneralError> wait_order_result(transport::PendingCall& reply) {
  auto judged = wait_order_reply(reply);
  if (!judged) return std::unexpected(std::move(judged.error()));
  return models::stock::order_result_from_reply(std::move(*judged));
}

}  // namespace kavro::kavro_sdk::stock

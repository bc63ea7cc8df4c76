#pragma once
// The single stock-order operations: place an order, cancel it, change its price, change its
// quantity. Each checks, builds its command and sends it send-only; it returns the command as sent
// and the pending reply at once. The Python method then releases the SDK mutex and, without the
// interpreter lock, waits with wait_order_reply / wait_order_result.
//
// Each operation comes in the two steps of kavro/kavro_sdk/order_command.h (make_* under the SDK
// mutex, then dispatch_order_command signed outside it); place_order and its three siblings run
// both steps in one call. Locks, threads and the known hazard are those of that file.
//
// Log lines are written at info level with the target "client".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cert.h"
#include "kavro/error.h"
#include "kavro/kavro_sdk/event.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/common.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/stock_order.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/ws_connector.h"
#include "transport/waiting_call_registry.h"
#include "util/json.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

inline constexpr std::string_view kKavroSdkTarget = "sdk_core::kavro::kavro_sdk";
using kavro_sdk::kClientTarget;
using kavro_sdk::kOrderReplyTimeout;
using kavro_sdk::SentCommand;
using kavro_sdk::single_order_common;
using kavro_sdk::wait_order_reply;
using kavro_sdk::dispatch_order_command;
using StockOrderContext = kavro_sdk::OrderContext;

// The context of the SDK object (kavro_sdk::order_context): the stock account check, then the
// StockTrading permission; the stock default common part.
StockOrderContext stock_order_context(KavroSdk& sdk);

// The user_def rules of kavro_sdk::apply_user_def_rules on the order's user_def.
void apply_user_def_rules(models::stock::Order& order, std::string_view operation, const SdkEventSender& events);

// The operations up to the send: log line, checks, rules and the command. Each refusal is
// returned before anything is sent (placing has sent its user_def events by then).
std::expected<methods::PlaceOrderCommand, GeneralError> make_place_order(const StockOrderContext& context,
                                                                        const models::auth::Account& account,
                                                                        models::stock::Order order, bool is_async);
std::expected<methods::CancelOrderCommand, GeneralError> make_cancel_order(
    const StockOrderContext& context, const models::auth::Account& account,
    const models::stock::OrderResult& order_result, bool is_async);
std::expected<methods::ModifyPriceCommand, GeneralError> make_modify_price(const StockOrderContext& context,
                                                                          const models::auth::Account& account,
                                                                          models::stock::ModifyPrice modify,
                                                                          bool is_async);
std::expected<methods::ModifyQuantityCommand, GeneralError> make_modify_quantity(
    const StockOrderContext& context, const models::auth::Account& account, models::stock::ModifyQuantity modify,
    bool is_async);

// The whole operations: make, then dispatch.
std::expected<SentCommand<methods::PlaceOrderCommand>, GeneralError> place_order(const StockOrderContext& context,
                                                                                 const models::auth::Account& account,
                                                                                 models::stock::Order order,
                                                                                 bool is_async);
std::expected<SentCommand<methods::CancelOrderCommand>, GeneralError> cancel_order(
    const StockOrderContext& context, const models::auth::Account& account,
    const models::stock::OrderResult& order_result, bool is_async);
std::expected<SentCommand<methods::ModifyPriceCommand>, GeneralError> modify_price(
    const StockOrderContext& context, const models::auth::Account& account, models::stock::ModifyPrice modify,
    bool is_async);
std::expected<SentCommand<methods::ModifyQuantityCommand>, GeneralError> modify_quantity(
    const StockOrderContext& context, const models::auth::Account& account, models::stock::ModifyQuantity modify,
    bool is_async);

// wait_order_reply, then the order record of the reply: EmptyTargetResponseError without one,
// ResponseParseError for a record that does not read.
std::expected<models::stock::OrderResult, GeneralError> wait_order_result(transport::PendingCall& reply);

}  // namespace kavro::kavro_sdk::stock

#pragma once
// The single stock-order operations: place an order, cancel it, change its price, change its
// quantity. make_* are the operations up to the command (log line, checks, rules); place_order and
// its three siblings give the signed command of the order path (kavro/kavro_sdk/order_command.h),
// which the caller runs with run_order: they are its `make`, called under the SDK mutex. Locks,
// threads and the known hazard are those of that file.
//
// The commands are "SetXBFTXOrd" at "ICPXBF", signed when the connector holds a certificate, and
// send-only; their bodies are the records' field tables: the core Order, CancelOrderRequest,
// ModifyPrice and ModifyQuantity. The place and cancel bodies carry their own "_oxtp"; the two
// modifications carry none and their common part names the operation instead.
//
// Log lines are written at info level with the target "client".

#include <expected>
#include <string_view>

#include "kavro/kavro_sdk/event.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/command.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/cancel_order.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/models/stock/order_result.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

using StockOrderContext = kavro_sdk::OrderContext;

using PlaceOrderCommand = methods::Command<models::stock::Order>;
using CancelOrderCommand = methods::Command<models::stock::CancelOrderRequest>;
using ModifyPriceCommand = methods::Command<models::stock::ModifyPrice>;
using ModifyQuantityCommand = methods::Command<models::stock::ModifyQuantity>;

// The context of the SDK object (kavro_sdk::order_context): the stock account check, then the
// StockTrading permission; the stock default common part.
StockOrderContext stock_order_context(KavroSdk& sdk, ContextGuard guard = ContextGuard::Taken);

// The operations up to the command: log line, checks, rules and the command. Each refusal is
// returned before anything is sent (placing has sent its user_def events by then).
std::expected<PlaceOrderCommand, GeneralError> make_place_order(const StockOrderContext& context,
                                                                const models::auth::Account& account,
                                                                models::stock::Order order, bool is_async);
std::expected<CancelOrderCommand, GeneralError> make_cancel_order(
    const StockOrderContext& context, const models::auth::Account& account,
    const models::stock::OrderResult& order_result, bool is_async);
std::expected<ModifyPriceCommand, GeneralError> make_modify_price(const StockOrderContext& context,
                                                                  const models::auth::Account& account,
                                                                  models::stock::ModifyPrice modify,
                                                                  bool is_async);
std::expected<ModifyQuantityCommand, GeneralError> make_modify_quantity(const StockOrderContext& context,
                                                                        const models::auth::Account& account,
                                                                        models::stock::ModifyQuantity modify,
                                                                        bool is_async);

// The signed commands of the order path, made against the SDK object's stock context; each reads
// the stock order record of its reply (EmptyTargetResponseError without one, ResponseParseError
// for a record that does not read). Call with the SDK mutex held.
using StockOrderCommand = OrderCommand<models::stock::OrderResult>;
std::expected<StockOrderCommand, GeneralError> place_order(KavroSdk& sdk,
                                                           const models::auth::Account& account,
                                                           models::stock::Order order, bool is_async);
std::expected<StockOrderCommand, GeneralError> cancel_order(KavroSdk& sdk,
                                                            const models::auth::Account& account,
                                                            const models::stock::OrderResult& order_result,
                                                            bool is_async);
std::expected<StockOrderCommand, GeneralError> modify_price(KavroSdk& sdk,
                                                            const models::auth::Account& account,
                                                            models::stock::ModifyPrice modify, bool is_async);
std::expected<StockOrderCommand, GeneralError> modify_quantity(KavroSdk& sdk,
                                                               const models::auth::Account& account,
                                                               models::stock::ModifyQuantity modify,
                                                               bool is_async);

}  // namespace kavro::kavro_sdk::stock

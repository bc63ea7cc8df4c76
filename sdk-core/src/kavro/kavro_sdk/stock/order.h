#pragma once
// The single stock-order operations: place an order, cancel it, change its price, change its
// quantity. Each checks, builds its command and sends it send-only; it returns the command as sent
// and the pending reply at once. The Python method then releases the SDK mutex and, without the
// interpreter lock, waits with wait_order_result.
//
// Threads: the operations run on the caller's thread while it holds the SDK object's mutex. They
// take the account-list and permission-set mutexes inside the checks (one at a time), then the
// connector mutex around the send only; they never wait for a reply. wait_order_result takes no
// lock. Lock order: SDK object, then account list or permission set, then connector.
//
// Log lines are written at info level with the target "client".

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/error.h"
#include "kavro/kavro_sdk/event.h"
#include "kavro/methods/common.h"
#include "kavro/methods/stock_order.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/ws_connector.h"
#include "transport/waiting_call_registry.h"

namespace kavro::kavro_sdk::stock {

inline constexpr std::string_view kClientTarget = "client";
inline constexpr std::string_view kKavroSdkTarget = "sdk_core::kavro::kavro_sdk";

// The reply wait's own deadline; in practice a caller waits until its reply or the end of the
// connection.
inline constexpr std::chrono::seconds kOrderReplyTimeout{100'000'000};

// What the operations use of the SDK object.
struct StockOrderContext {
  // check_account (stock) then check_permission (StockTrading): the first refusal, or nothing.
  std::function<std::expected<void, GeneralError>(const models::auth::Account&)> check_account;
  methods::StockCommon default_stock_common;  // a copy of the SDK object's stock default
  SdkEventSender events;
  WsConnector* connector = nullptr;
  std::mutex* connector_mutex = nullptr;  // held around the send
};

// A command as sent and its pending reply.
template <typename Command>
struct SentCommand {
  Command request;
  transport::PendingCall reply;
};

// The order rules of a placement: the character rule, then the length rule, each reported by an
// SDK event (invalid characters: a warn line "[<operation>] user_def contains invalid characters:
// '<chars>'" first). An event that cannot be sent is logged ("send event error") and dropped.
void apply_user_def_rules(models::stock::Order& order, std::string_view operation, const SdkEventSender& events);

// The common part of a single-order command: the default, `_asyn` 2 when is_async, `_oxtp` when
// the operation names one.
methods::StockCommon single_order_common(methods::StockCommon common, std::optional<Oxtp> oxtp, bool is_async);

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

// The whole operations: make, then send under the connector mutex.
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

// The reply of any of the four: waits (no lock held), judges the status, reads the order record.
// Errors: ConnectionClosed, Timeout, the handler's error, the status errors of the reply check,
// EmptyTargetResponseError without a record, ResponseParseError for a record that does not read.
std::expected<models::stock::OrderResult, GeneralError> wait_order_result(transport::PendingCall& reply);

}  // namespace kavro::kavro_sdk::stock

#pragma once
// The single stock-order operations: place an order, cancel it, change its price, change its
// quantity. Each checks, builds its command and sends it send-only; it returns the command as sent
// and the pending reply at once. The Python method then releases the SDK mutex and, without the
// interpreter lock, waits with wait_order_reply / wait_order_result.
//
// Each operation comes in three steps, so that the RSA signature (by far the costliest part) runs
// under no lock and orders from several threads sign at the same time:
//   1. make_*             under the SDK mutex: log line, checks, rules, the command;
//   2. dispatch_order_command, without the SDK mutex: sign with the certificate the context took,
//      then id and send under the connector mutex only.
// place_order and its three siblings run both steps in one call.
//
// Threads: step 1 runs on the caller's thread while it holds the SDK object's mutex; the checks
// take the account-list and permission-set mutexes (one at a time). Step 2 needs only what the
// context copied (certificate, connector, connector mutex, connection generation); it takes the
// connector mutex around id and send and never waits for a reply. The waits take no lock.
// Lock order: SDK object, then account list or permission set; the connector mutex on its own (or
// after the SDK mutex when both steps run in one call).
//
// Known hazard (why the generation): between step 1 and step 2 another thread may log out, or log
// out and in again. A command whose checks ran on an earlier connection than the one current at
// the send is refused with ConnectionClosed rather than sent on a later login's connection.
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
  // The connector's certificate when the context was taken: it signs the commands (none: unsigned).
  CertificateSlot certificate;
  // The connection generation when the context was taken; a send on a later connection is refused
  // with ConnectionClosed. None: not looked at.
  std::optional<std::uint64_t> generation;
};

// The context of the SDK object, taken under the SDK mutex: the account check (stock), then the
// permission check (StockTrading); a copy of the stock default common part; the SDK event sender;
// the connector, its mutex, its certificate and its current connection generation. The check
// refers to `sdk` and may run only while the caller holds the SDK mutex; the rest stays valid as
// long as `sdk` lives.
StockOrderContext stock_order_context(KavroSdk& sdk);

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

// Signs `command` with the context's certificate (no lock), then takes a request id and sends it
// under the connector mutex. ConnectionClosed when the connector is not connected or its connection
// is no longer the one of the context's generation; the send's own error otherwise.
template <typename Command>
std::expected<SentCommand<Command>, GeneralError> dispatch_order_command(const StockOrderContext& context,
                                                                         Command command);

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

// The reply of any of the four: waits (no lock held) and judges the status. Errors: ConnectionClosed,
// Timeout, the handler's error, the status errors of the reply check.
std::expected<util::Json, GeneralError> wait_order_reply(transport::PendingCall& reply);

// wait_order_reply, then the order record of the reply: EmptyTargetResponseError without one,
// ResponseParseError for a record that does not read.
std::expected<models::stock::OrderResult, GeneralError> wait_order_result(transport::PendingCall& reply);

// ---- implementation of the template

namespace detail {
std::expected<transport::PendingCall, GeneralError> send_prepared(const StockOrderContext& context,
                                                                  methods::PreparedRequest request);
}  // namespace detail

template <typename Command>
std::expected<SentCommand<Command>, GeneralError> dispatch_order_command(const StockOrderContext& context,
                                                                         Command command) {
  auto reply = detail::send_prepared(
      context, methods::prepare_request(methods::kStockOrderCommand, command, context.certificate));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return SentCommand<Command>{std::move(command), std::move(*reply)};
}

}  // namespace kavro::kavro_sdk::stock

#pragma once
// What the single-order operations of every product share (stock: kavro_sdk/stock/order.h,
// futures/options: kavro_sdk/futopt/order.h): the context an operation takes from the SDK object,
// the user_def rules, the common part of one command, the signed send and the reply wait.
//
// An operation comes in two steps, so that the RSA signature (by far the costliest part) runs
// under no lock and orders from several threads sign at the same time:
//   1. make_*                 under the SDK mutex: log line, checks, rules, the command;
//   2. dispatch_order_command without the SDK mutex: sign with the certificate the context took,
//      then id and send under the connector mutex only.
//
// Threads: step 1 runs on the caller's thread while it holds the SDK object's mutex; the checks
// take the account-list and permission-set mutexes (one at a time). Step 2 needs only what the
// context copied (certificate, connector, connector mutex, connection generation); it takes the
// connector mutex around id and send and never waits for a reply. The waits take no lock.
//
// Known hazard (why the generation): between step 1 and step 2 another thread may log out, or log
// out and in again. A command whose checks ran on an earlier connection than the one current at
// the send is refused with ConnectionClosed rather than sent on a later login's connection.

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
#include "kavro/methods/command.h"
#include "kavro/methods/common.h"
#include "kavro/methods/frame.h"
#include "kavro/models/auth/account.h"
#include "kavro/ws_connector.h"
#include "transport/waiting_call_registry.h"
#include "util/json.h"

namespace kavro::kavro_sdk {

class KavroSdk;
enum class AccountKind : std::uint8_t;

inline constexpr std::string_view kClientTarget = "client";

// The reply wait's own deadline; in practice a caller waits until its reply or the end of the
// connection.
inline constexpr std::chrono::seconds kOrderReplyTimeout{100'000'000};

// What the operations use of the SDK object.
struct OrderContext {
  // check_account (of the product's kind) then check_permission: the first refusal, or nothing.
  std::function<std::expected<void, GeneralError>(const models::auth::Account&)> check_account;
  // A copy of the SDK object's common part of the product (stock "domn" 1, futures/options 2).
  methods::StockCommon default_stock_common;
  SdkEventSender events;
  WsConnector* connector = nullptr;
  std::mutex* connector_mutex = nullptr;  // held around the send
  // The connector's certificate when the context was taken: it signs the commands (none: unsigned).
  CertificateSlot certificate;
  // The connection generation when the context was taken; a send on a later connection is refused
  // with ConnectionClosed. None: not looked at.
  std::optional<std::uint64_t> generation;
};

// The context of the SDK object, taken under the SDK mutex: the account check of `kind`, then the
// permission check of `module`; a copy of `common`; the SDK event sender; the connector, its mutex,
// its certificate and its current connection generation. The check refers to `sdk` and may run
// only while the caller holds the SDK mutex; the rest stays valid as long as `sdk` lives.
OrderContext order_context(KavroSdk& sdk, AccountKind kind, PermissionModule module,
                           const methods::StockCommon& common);

// A command as sent and its pending reply.
template <typename Command>
struct SentCommand {
  Command request;
  transport::PendingCall reply;
};

// The user_def rules of a placement: the character rule, then the length rule, each reported by
// an SDK event (invalid characters: a warn line "[<operation>] user_def contains invalid
// characters: '<chars>'" first). An event that cannot be sent is logged ("send event error") and
// dropped.
void apply_user_def_rules(std::optional<std::string>& user_def, std::string_view operation,
                          const SdkEventSender& events);

// The common part of a single-order command: the default, `_asyn` 2 when is_async, `_oxtp` when
// the operation names one.
methods::StockCommon single_order_common(methods::StockCommon common, std::optional<Oxtp> oxtp, bool is_async);

// "true" or "false", as the log lines write the async flag.
std::string_view flag_text(bool value);

// Signs `command` with the context's certificate (no lock), then takes a request id and sends it
// under the connector mutex. ConnectionClosed when the connector is not connected or its connection
// is no longer the one of the context's generation; the send's own error otherwise.
template <typename Command>
std::expected<SentCommand<Command>, GeneralError> dispatch_order_command(const OrderContext& context,
                                                                         Command command);

// The command of one operation: the account part, the common part and the body.
template <typename Data>
methods::Command<Data> order_command_of(const models::auth::Account& account, methods::StockCommon common,
                                        Data data) {
  return methods::Command<Data>{account, std::move(common), std::move(data), 1};
}

// A made command dispatched, or the refusal of its making.
template <typename Command>
std::expected<SentCommand<Command>, GeneralError> make_and_dispatch(const OrderContext& context,
                                                                    std::expected<Command, GeneralError> command) {
  if (!command) return std::unexpected(std::move(command.error()));
  return dispatch_order_command(context, std::move(*command));
}

// The reply of a single-order command: waits (no lock held) and judges the status. Errors:
// ConnectionClosed, Timeout, the handler's error, the status errors of the reply check.
std::expected<util::Json, GeneralError> wait_order_reply(transport::PendingCall& reply);

// ---- implementation of the template

namespace detail {
std::expected<transport::PendingCall, GeneralError> send_prepared(const OrderContext& context,
                                                                  methods::PreparedRequest request);
}  // namespace detail

template <typename Command>
std::expected<SentCommand<Command>, GeneralError> dispatch_order_command(const OrderContext& context,
                                                                         Command command) {
  auto reply =
      detail::send_prepared(context, methods::prepare_request(methods::kOrderCommand, command, context.certificate));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return SentCommand<Command>{std::move(command), std::move(*reply)};
}

}  // namespace kavro::kavro_sdk

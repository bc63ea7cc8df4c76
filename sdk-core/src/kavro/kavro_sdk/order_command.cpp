/*
 * Takes a checked order command from signature to hand-over and wait, and supplies the pieces that
 * commands are built from. State read from the SDK object is frozen in a DispatchGuard, signing
 * then works from that copy without a lock, and the copy is compared with the live connection and
 * login under the connector mutex just before the send. Failures after the hand-over are sorted by
 * whether the request may have left, since repeating an order that did leave could place it twice.
 */
#include "kavro/kavro_sdk/order_command.h"

#include <atomic>
#include <memory>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/method_call.h"
#include "kavro/models/user_def.h"
#include "logging/log.h"
#include "util/duration.h"
#include "util/interrupt.h"
#include "util/system_failure.h"

namespace kavro::kavro_sdk {

namespace {

constexpr std::int32_t kUnblockedMode = 2;

void send_event(const SdkEventSender& events, SdkEvent event) {
  if (!events.send(std::move(event))) KLOG_ERROR(kKavroSdkTarget, "send event error");
}

}  // namespace

// The generation and the epoch are plain copies, while the epoch counter is shared, so a later
// send can compare the old value with the live one. Both must be read in the same mutex section as
// the order's checks, otherwise a login in between would go unnoticed.
DispatchGuard dispatch_guard(KavroSdk& sdk) {
  DispatchGuard guard;
  guard.connector = &sdk.connector();
  guard.connector_mutex = &sdk.connector_mutex();
  guard.certificate = sdk.connector().certificate();
  guard.generation = sdk.connector().shared()->current_generation();
  guard.login_epoch_counter = sdk.login_epoch_counter();
  guard.login_epoch = sdk.login_epoch();
  guard.before_dispatch = sdk.before_dispatch_hook();
  return guard;
}

OrderContext order_context(KavroSdk& sdk, AccountKind kind, PermissionModule module,
                           const models::StockCommon& common, ContextGuard guard) {
  OrderContext context;
  // With NotTaken the guard part keeps its defaults, so its connector is null and
  // sign_and_start_call would refuse it with ConnectionClosed.
  if (guard == ContextGuard::Taken) static_cast<DispatchGuard&>(context) = dispatch_guard(sdk);
  context.check_account =
      [&sdk, kind, module](const models::auth::Account& account) -> std::expected<void, GeneralError> {
    if (auto ok = sdk.check_account(account, kind); !ok) return ok;
    return sdk.check_permission(module);
  };
  context.default_stock_common = common;
  context.events = sdk.events();
  return context;
}

std::expected<methods::CallInFlight, GeneralError> sign_and_start_call(
    const DispatchGuard& guard, const std::function<methods::PreparedRequest(const CertificateSlot&)>& sign) {
  auto request = sign(guard.certificate);
  // Not signed: nothing goes out, and the connector is not waited for.
  if (request.signing_failure) return std::unexpected(std::move(*request.signing_failure));
  // Runs after signing and before the lock, so a hook can change the login or the connection and
  // have the comparisons below see it.
  if (guard.before_dispatch) guard.before_dispatch();
  if (guard.connector == nullptr || guard.connector_mutex == nullptr) {
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  // Another thread's call may hold the connector for as long as its reply takes.
  std::unique_lock lock(*guard.connector_mutex, std::defer_lock);
  switch (util::lock_interruptibly(lock)) {
    case util::WaitEnd::Done:
      break;
    case util::WaitEnd::Forked:
      // In a fork's child: the mutex is held by a thread of the parent's, and nothing was sent.
      return std::unexpected(GeneralError::ended_by_fork());
    default:
      return std::unexpected(GeneralError(Interrupted{}));
  }
  // Compared only once the mutex is held, because the connection can be replaced during the wait
  // for it. A guard taken at generation 3 is refused when the connector is now at 4.
  if (guard.generation && guard.connector->shared()->current_generation() != *guard.generation) {
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  // Catches a new login on an unchanged connection, which the generation cannot show: epoch 5 in
  // the guard against 6 in the counter sends nothing.
  if (guard.login_epoch_counter && guard.login_epoch_counter->load() != guard.login_epoch) {
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  return methods::start_call(*guard.connector, std::move(request));
}

namespace detail {

std::expected<transport::ReplyBody, GeneralError> call_signed(
    const DispatchGuard& guard, const std::function<methods::PreparedRequest(const CertificateSlot&)>& sign,
    std::optional<transport::QueuedFrame>& handed_over) {
  auto call = sign_and_start_call(guard, sign);
  // Stored before the wait, so that if wait_call throws, run_order's catch block still has the
  // frame and knows the request was handed over.
  if (call) handed_over = call->frame;
  auto body = call ? methods::wait_call(*call, kOrderReplyTimeout) : std::unexpected(std::move(call.error()));
  // In the child of a fork that a signal handler made during the order, handed over or not: the
  // parent's call goes on and may place it, so here its outcome is unknown.
  if (!body && body.error().is<EndedByFork>())
    return std::unexpected(GeneralError::state_change_ended_by_fork());
  return body;
}

GeneralError order_outcome_after_failure(const transport::QueuedFrame& frame) {
  if (!util::is_system_failure(std::current_exception())) throw;
  auto handed_over = frame;
  // A successful drop means the frame never goes out, so the original exception continues and the
  // order can be given again.
  if (handed_over.drop_if_unsent()) throw;
  // The request left, or is leaving: the gateway may act on it, and this call can no longer tell.
  frame.fail_connection();
  KLOG_WARN(kClientTarget, "an order's call failed after its request was sent: {}", kOutcomeUnknownText);
  return GeneralError(ConnectionClosed{.request_sent = true});
}

void write_timing_line(std::string_view tag, std::chrono::steady_clock::time_point start) {
  KLOG_INFO(kClientTarget, "{}{}", tag, util::duration_text(std::chrono::steady_clock::now() - start));
}

}  // namespace detail

void apply_user_def_character_rule(std::optional<std::string>& user_def, std::string_view operation,
                                   const SdkEventSender& events) {
  if (auto invalid = models::strip_invalid_user_def(user_def)) {
    KLOG_WARN(kClientTarget, "[{}] user_def contains invalid characters: '{}'", operation, *invalid);
    send_event(events, SdkEvent::user_def_invalid(std::move(*invalid)));
  }
}

void apply_user_def_length_rule(std::optional<std::string>& user_def, const SdkEventSender& events) {
  if (auto given = models::truncate_user_def(user_def)) {
    send_event(events, SdkEvent::user_def_too_long(std::move(*given)));
  }
}

void apply_user_def_rules(std::optional<std::string>& user_def, std::string_view operation,
                          const SdkEventSender& events) {
  // Characters go first, so the length rule measures the text that is left after stripping.
  apply_user_def_character_rule(user_def, operation, events);
  apply_user_def_length_rule(user_def, events);
}

models::StockCommon single_order_common(models::StockCommon common, std::optional<Oxtp> oxtp, bool is_async) {
  if (is_async) common.async_flag = kUnblockedMode;
  if (oxtp) common.oxtp = *oxtp;
  return common;
}

std::string_view flag_text(bool value) {
  return value ? "true" : "false";
}

}  // namespace kavro::kavro_sdk

#include "kavro/kavro_sdk/order_command.h"

#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/mod.h"
#include "kavro/models/user_def.h"
#include "logging/log.h"

namespace kavro::kavro_sdk {

namespace {

constexpr std::int32_t kUnblockedMode = 2;

void send_event(const SdkEventSender& events, SdkEvent event) {
  if (!events.send(std::move(event))) KLOG_ERROR(kKavroSdkTarget, "send event error");
}

std::uint64_t current_generation(WsConnector& connector) {
  auto& shared = *connector.shared();
  std::lock_guard lock(shared.generation_mutex);
  return shared.generation;
}

}  // namespace

OrderContext order_context(KavroSdk& sdk, AccountKind kind, PermissionModule module,
                           const methods::StockCommon& common) {
  OrderContext context;
  context.check_account = [&sdk, kind, module](const models::auth::Account& account)
      -> std::expected<void, GeneralError> {
    if (auto ok = sdk.check_account(account, kind); !ok) return ok;
    return sdk.check_permission(module);
  };
  context.default_stock_common = common;
  context.events = sdk.events();
  context.connector = &sdk.connector();
  context.connector_mutex = &sdk.connector_mutex();
  context.certificate = sdk.connector().certificate();
  context.generation = current_generation(sdk.connector());
  return context;
}

namespace detail {

std::expected<transport::PendingCall, GeneralError> send_prepared(const OrderContext& context,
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

void apply_user_def_rules(std::optional<std::string>& user_def, std::string_view operation,
                          const SdkEventSender& events) {
  if (auto invalid = models::strip_invalid_user_def(user_def)) {
    KLOG_WARN(kClientTarget, "[{}] user_def contains invalid characters: '{}'", operation, *invalid);
    send_event(events, SdkEvent::user_def_invalid(std::move(*invalid)));
  }
  if (auto given = models::truncate_user_def(user_def)) {
    send_event(events, SdkEvent::user_def_too_long(std::move(*given)));
  }
}

methods::StockCommon single_order_common(methods::StockCommon common, std::optional<Oxtp> oxtp, bool is_async) {
  if (is_async) common.async_flag = kUnblockedMode;
  if (oxtp) common.oxtp = *oxtp;
  return common;
}

std::string_view flag_text(bool value) { return value ? "true" : "false"; }

std::expected<util::Json, GeneralError> wait_order_reply(transport::PendingCall& reply) {
  auto value = transport::wait_reply(reply, kOrderReplyTimeout);
  if (!value) return std::unexpected(std::move(value.error()));
  return methods::decode_reply(std::move(*value));
}

}  // namespace kavro::kavro_sdk

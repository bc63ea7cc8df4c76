/*
 * Password login, logout and the market-data token exchange on the SDK object. Login only supplies
 * a spec to the shared certificate flow. The exchange takes an authorisation from the gateway,
 * trades it for a token and stores the streaming endpoints that realtime_ws_url later reads.
 */
#include "kavro/kavro_sdk/auth/auth.h"

#include <mutex>
#include <utility>

#include "kavro/kavro_sdk/auth/login_flow.h"
#include "kavro/methods/auth.h"
#include "kavro/methods/method_call.h"
#include "kavro/models/auth/authenticate.h"
#include "logging/log.h"

namespace kavro::kavro_sdk::auth {

std::expected<std::vector<models::auth::Account>, GeneralError> login(
    KavroSdk& sdk, const std::string& personal_id, const std::string& password, const std::string& cert_path,
    const std::optional<std::string>& cert_password) {
  static constexpr detail::LoginSpec kSpec{
      "login", kAuthTarget, &authenticate_password, LoginKind::Password, false, "this account require 2fa"};
  return detail::certificate_login(sdk, kSpec, personal_id, password, cert_path, cert_password);
}

bool logout(KavroSdk& sdk) {
  KLOG_INFO(kClientTarget, "[logout] user manually logout");
  // A listener that is gone is only logged; the logout goes on.
  if (!sdk.events().send(SdkEvent::logout_attempt())) KLOG_ERROR(kAuthTarget, "send logout info error");
  // Raised before the state is cleared, so that an order checked under the old login is not sent
  // after it.
  sdk.raise_login_epoch();
  sdk.set_logged_in(false);
  sdk.clear_login();
  sdk.clear_accounts();
  sdk.set_permissions(std::nullopt);
  sdk.set_certificate(nullptr);
  std::lock_guard lock(sdk.connector_mutex());
  ws_disconnect(sdk.connector());
  return true;
}

std::expected<std::string, GeneralError> exchange_realtime_token(KavroSdk& sdk) {
  if (auto allowed = sdk.check_permission(PermissionModule::MarketData); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  KLOG_INFO(kAuthTarget, "[login] exchange_realtime_token");
  std::expected<util::Json, GeneralError> reply;
  {
    std::lock_guard lock(sdk.connector_mutex());
    reply = methods::call(sdk.connector(),
                          models::auth::AuthEncrypt{std::string(models::auth::kThirdPartyName), 1});
  }
  if (!reply) return std::unexpected(KavroError::login_error2(reply.error().display()));
  const util::ReleaseAtEnd release(*reply);
  const auto pointer = util::Json::json_pointer("/XPSAUTHN/auth");
  // contains has to come first: operator[] on a non-const document would create the missing
  // member.
  if (!reply->contains(pointer) || !(*reply)[pointer].is_string()) {
    return std::unexpected(KavroError::realtime_error("missing XPSAUTHN/auth in response"));
  }
  const auto& settings = sdk.market_data_settings();
  KLOG_INFO(kAuthTarget, "[realtime] url= {}", settings.rest_base_url);
  // The authorisation is passed as a reference into the reply, which the guard above keeps until
  // the function returns.
  auto token = request_sdk_token(settings, (*reply)[pointer].get_ref<const std::string&>());
  if (!token) return std::unexpected(std::move(token.error()));

  sdk.set_realtime_endpoints(build_realtime_endpoints(*token, settings.service_domain));
  const auto& kept = sdk.realtime_endpoints();
  KLOG_INFO(kAuthTarget, "[realtime] token exchanged, plan={}, streaming speed={} normal={}",
            optional_log_text(token->plan), optional_log_text(kept.speed), optional_log_text(kept.normal));
  // Moved out last, after the endpoints and the log line have used the token record.
  return std::move(token->token);
}

std::string realtime_ws_url(const KavroSdk& sdk, RealtimeMode mode) {
  const auto& kept = sdk.realtime_endpoints();
  const auto& settings = sdk.market_data_settings();
  // Each mode falls back on its own: an exchange that gave only a normal endpoint leaves Speed on
  // its built-in URL.
  if (mode == RealtimeMode::Speed) return kept.speed.value_or(settings.speed_ws_url);
  return kept.normal.value_or(settings.normal_ws_url);
}

}  // namespace kavro::kavro_sdk::auth

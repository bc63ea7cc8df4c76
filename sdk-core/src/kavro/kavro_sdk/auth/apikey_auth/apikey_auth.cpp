/*
 * Describes each API-key login as a constant LoginSpec and hands it to the shared flow in
 * login_flow, which runs the steps, the epoch and the cleanup after a failure.
 */
#include "kavro/kavro_sdk/auth/apikey_auth/apikey_auth.h"

#include "kavro/kavro_sdk/auth/login_flow.h"
#include "logging/log.h"

namespace kavro::kavro_sdk::auth::apikey_auth {

std::expected<std::vector<models::auth::Account>, GeneralError> apikey_login(
    KavroSdk& sdk, const std::string& personal_id, const std::string& api_key, const std::string& cert_path,
    const std::optional<std::string>& cert_password) {
  // The true is reads_permissions: the flow takes the permission set from the signed step's reply,
  // where the password login resets it.
  static constexpr detail::LoginSpec kSpec{"apikey_login",
                                           kApiKeyAuthTarget,
                                           &authenticate_apikey,
                                           LoginKind::ApiKey,
                                           true,
                                           "API Key account requires certificate validation"};
  return detail::certificate_login(sdk, kSpec, personal_id, api_key, cert_path, cert_password);
}

std::expected<std::vector<models::auth::Account>, GeneralError> apikey_dma_login(
    KavroSdk& sdk, const std::string& personal_id, const std::string& api_key) {
  static constexpr detail::LoginSpec kSpec{
      "apikey_dma_login", kApiKeyAuthTarget, &authenticate_apikey_dma, LoginKind::ApiKeyDma, true, ""};
  // Logged here because dma_steps writes no such line, while the certificate flow logs the ID
  // itself.
  KLOG_INFO(kClientTarget, "[apikey_dma_login] personal_id={}", personal_id);
  return detail::dma_flow(sdk, kSpec, personal_id, api_key);
}

}  // namespace kavro::kavro_sdk::auth::apikey_auth

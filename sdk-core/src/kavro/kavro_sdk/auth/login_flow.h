#pragma once
// The two login procedures that the four logins share: the two-step certificate login (password or
// API key, then the signed step) and the one-step DMA login. Each login names its differences in
// a spec; the flows keep the order of steps, events and state changes that auth/auth.h describes.
// Runs on the caller's thread with the SDK mutex held.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/auth/account.h"
#include "kavro/ws_connector.h"
#include "logging/targets.h"
#include "util/json.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk::auth {

// The first login steps: the step's request through the connector's nonce procedure
// (kavro::first_login_step). `version` is the SDK's version text. Returns the reply body or the
// error. The caller holds the connector mutex.
std::expected<util::Json, GeneralError> authenticate_password(WsConnector& connector,
                                                              const std::string& personal_id,
                                                              const std::string& password,
                                                              std::string_view version);
std::expected<util::Json, GeneralError> authenticate_apikey(WsConnector& connector,
                                                            const std::string& personal_id,
                                                            const std::string& api_key,
                                                            std::string_view version);
std::expected<util::Json, GeneralError> authenticate_dma(WsConnector& connector,
                                                         const std::string& personal_id,
                                                         const std::string& password,
                                                         std::string_view version);
std::expected<util::Json, GeneralError> authenticate_apikey_dma(WsConnector& connector,
                                                                const std::string& personal_id,
                                                                const std::string& api_key,
                                                                std::string_view version);

}  // namespace kavro::kavro_sdk::auth

namespace kavro::kavro_sdk::auth::detail {

// A first login step (authenticate_password and its siblings).
using FirstStep = std::expected<util::Json, GeneralError> (*)(WsConnector&, const std::string&,
                                                              const std::string&, std::string_view);

struct LoginSpec {
  std::string_view name;          // "login", "apikey_login", ...: the prefix of the log lines
  std::string_view error_target;  // the module's target for the error lines
  FirstStep first_step;
  LoginKind kind;
  // API-key logins replace the permission set from the reply; the others reset it to none.
  bool reads_permissions = false;
  std::string_view certificate_check_line;  // certificate logins: the line before the signed step
};

std::expected<std::vector<models::auth::Account>, GeneralError> certificate_login(
    KavroSdk& sdk, const LoginSpec& spec, const std::string& personal_id, const std::string& secret,
    const std::string& cert_path, const std::optional<std::string>& cert_password);

std::expected<std::vector<models::auth::Account>, GeneralError> dma_flow(KavroSdk& sdk, const LoginSpec& spec,
                                                                         const std::string& personal_id,
                                                                         const std::string& secret);

}  // namespace kavro::kavro_sdk::auth::detail

#pragma once
// The API-key logins: `apikey_login` (API key and certificate, two steps like `login`) and
// `apikey_dma_login` (API key, one step, DMA accounts). Both replace the permission set with what
// the reply's permission entries grant (none, i.e. full access, when they grant nothing).
// Threads, locks and what a login leaves behind: as auth/auth.h states for every login.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/auth/account.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk::auth::apikey_auth {

std::expected<std::vector<models::auth::Account>, GeneralError> apikey_login(
    KavroSdk& sdk, const std::string& personal_id, const std::string& api_key, const std::string& cert_path,
    const std::optional<std::string>& cert_password);

// Errors: LoginError2 with the step's text (a LoginFailed event is sent), LoginError, and the DMA
// account errors of the reply (LoginError2 without a login address, NoTradeAccountError, NoDmaIpError).
std::expected<std::vector<models::auth::Account>, GeneralError> apikey_dma_login(
    KavroSdk& sdk, const std::string& personal_id, const std::string& api_key);

}  // namespace kavro::kavro_sdk::auth::apikey_auth

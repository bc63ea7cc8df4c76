#pragma once
// The password DMA login. It needs the settings file "./dma_setting.json" in the working
// directory, holding one JSON value of any kind (nothing in it is read), and admits only the
// accounts registered for the address the gateway reports for this login.
// Threads, locks and what a login leaves behind: as auth/auth.h states for every login.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/auth/account.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk::auth {

inline constexpr std::string_view kDmaSettingsPath = "./dma_setting.json";

// DmaError FileOpenFail with `path` when the file cannot be opened or read or is not UTF-8; the
// JSON reader's error when it is not one JSON value.
std::expected<bool, GeneralError> check_dma_settings(const std::string& path);

std::expected<std::vector<models::auth::Account>, GeneralError> dma_login(KavroSdk& sdk,
                                                                          const std::string& personal_id,
                                                                          const std::string& password);

}  // namespace kavro::kavro_sdk::auth

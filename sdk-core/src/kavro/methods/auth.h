#pragma once
// The login calls of the request catalogue and the token-exchange request: send-and-wait, without
// interface name, unsigned. The caller holds the connector mutex. The login requests' credentials
// (`auin`, `auth`) and nonce are masked in their "[method call] = " line.

#include <expected>

#include "kavro/methods/frame.h"
#include "kavro/models/auth/authenticate.h"
#include "util/json.h"
#include "vocabulary/error.h"

namespace kavro {
class WsConnector;
}  // namespace kavro

namespace kavro::methods {

inline constexpr RequestType kMfaLoginNonce{"AthMFAAUTHN", "", false, kSecretKeys};
inline constexpr RequestType kMfaLogin{"AthMFAAUTHN", "", false, kSecretKeys, true};
inline constexpr RequestType kPasswordLogin{"AthPWDAUTHN", "", false, kSecretKeys};
inline constexpr RequestType kApiKeyLogin{"AthAPIAUTHN", "", false, kSecretKeys};
inline constexpr RequestType kThirdPartyAuth{"Ath3rdAUTHN", ""};

// First step of `login`.
std::expected<util::Json, GeneralError> call_mfa_login_nonce(WsConnector& connector,
                                                             const models::auth::AuthenticatePhase1& record);
// First step of `apikey_login`.
std::expected<util::Json, GeneralError> call_mfa_login_apikey_nonce(
    WsConnector& connector, const models::auth::AuthenticateApiKey& record);
// The step of `dma_login`.
std::expected<util::Json, GeneralError> call_password_login(WsConnector& connector,
                                                            const models::auth::DMAAuthenticate& record);
// The step of `apikey_dma_login`.
std::expected<util::Json, GeneralError> call_apikey_login(WsConnector& connector,
                                                          const models::auth::AuthenticateApiKeyDMA& record);
// The signed second step of `login` and `apikey_login`; every error also goes to
// send_disconnect_event (which reports only a nonce rejection).
std::expected<util::Json, GeneralError> call_mfa_login(WsConnector& connector,
                                                       const models::auth::AuthenticatePhase2& record);
// The gateway request of the market-data token exchange.
std::expected<util::Json, GeneralError> call_third_party_auth(WsConnector& connector,
                                                              const models::auth::AuthEncrypt& record);

}  // namespace kavro::methods

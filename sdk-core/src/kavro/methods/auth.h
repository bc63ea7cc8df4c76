#pragma once
// The login calls of the request catalogue and the token-exchange request: send-and-wait, without
// interface name, unsigned. The caller holds the connector mutex. The login requests' credentials
// (`auin`, `auth`) and nonce are masked in their "[method call] = " line.

#include <expected>

#include "kavro/methods/frame.h"
#include "kavro/models/auth/authenticate.h"
#include "util/json.h"
#include "vocabulary/error.h"

namespace kavro::methods {

inline constexpr RequestType kMfaLoginNonce{"AthMFAAUTHN", "", false, kSecretKeys};
inline constexpr RequestType kMfaLogin{"AthMFAAUTHN", "", false, kSecretKeys, true};
inline constexpr RequestType kPasswordLogin{"AthPWDAUTHN", "", false, kSecretKeys};
inline constexpr RequestType kApiKeyLogin{"AthAPIAUTHN", "", false, kSecretKeys};
inline constexpr RequestType kThirdPartyAuth{"Ath3rdAUTHN", ""};

// The request type of each login record (call() in kavro/methods/method_call.h sends it by this).
// The signed second step of `login` and `apikey_login` passes every error of its call to
// send_disconnect_event as well (which reports only a nonce rejection).
template <>
inline constexpr const RequestType& kRequestType<models::auth::AuthenticatePhase1> = kMfaLoginNonce;
template <>
inline constexpr const RequestType& kRequestType<models::auth::AuthenticateApiKey> = kMfaLoginNonce;
template <>
inline constexpr const RequestType& kRequestType<models::auth::DMAAuthenticate> = kPasswordLogin;
template <>
inline constexpr const RequestType& kRequestType<models::auth::AuthenticateApiKeyDMA> = kApiKeyLogin;
template <>
inline constexpr const RequestType& kRequestType<models::auth::AuthenticatePhase2> = kMfaLogin;
template <>
inline constexpr const RequestType& kRequestType<models::auth::AuthEncrypt> = kThirdPartyAuth;

}  // namespace kavro::methods

/*
 * Sends each login record through call_method under its matching request type and hands back the
 * reply JSON or the error as it came. Nothing is checked or kept here, so the order of the login
 * steps is up to the caller.
 */
#include "kavro/methods/auth.h"

#include "kavro/methods/mod.h"

namespace kavro::methods {

std::expected<util::Json, GeneralError> call_mfa_login_nonce(WsConnector& connector,
                                                             const models::auth::AuthenticatePhase1& record) {
  return call_method(connector, kMfaLoginNonce, record);
}

// Shares kMfaLoginNonce with call_mfa_login_nonce; only the record differs, so a change to that
// constant reaches both nonce requests.
std::expected<util::Json, GeneralError> call_mfa_login_apikey_nonce(
    WsConnector& connector, const models::auth::AuthenticateApiKey& record) {
  return call_method(connector, kMfaLoginNonce, record);
}

std::expected<util::Json, GeneralError> call_password_login(WsConnector& connector,
                                                            const models::auth::DMAAuthenticate& record) {
  return call_method(connector, kPasswordLogin, record);
}

std::expected<util::Json, GeneralError> call_apikey_login(WsConnector& connector,
                                                          const models::auth::AuthenticateApiKeyDMA& record) {
  return call_method(connector, kApiKeyLogin, record);
}

// kMfaLogin has the same operation text as kMfaLoginNonce but sets one more flag, so the two
// constants are not interchangeable.
std::expected<util::Json, GeneralError> call_mfa_login(WsConnector& connector,
                                                       const models::auth::AuthenticatePhase2& record) {
  return call_method(connector, kMfaLogin, record);
}

std::expected<util::Json, GeneralError> call_third_party_auth(WsConnector& connector,
                                                              const models::auth::AuthEncrypt& record) {
  return call_method(connector, kThirdPartyAuth, record);
}

}  // namespace kavro::methods

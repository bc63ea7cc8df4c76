#pragma once
// The password-and-certificate login, logout, and the market-data token exchange of the SDK object.
// The API-key logins are in apikey_auth/apikey_auth.h, the password DMA login in dma_auth.h.
//
// Every operation here runs on the caller's thread, which holds the SDK mutex for the whole
// operation; the connector mutex is taken only around each gateway step (and around the connector's
// certificate slot and the disconnect) and is released before a reply is read or an event sent.
//
// What a login leaves behind:
//  - on success: the accounts (with the login's kind), the logged-in flag, the login record and
//    its API-key identity, the clerk text of both common parts, and for the certificate logins the
//    certificate (in the SDK and the connector). The password login resets the permission set.
//  - on a failure before the gateway accepted any step: the state of the login before it.
//  - on a failure after the gateway accepted a step: nobody is logged in (flag, login record,
//    accounts and permissions as after logout), since the gateway has moved on from the earlier
//    login too.
// The certificate of a certificate login becomes the SDK's only once its signed step succeeded;
// logout and the DMA logins drop it, so it never signs the requests of another login.
//
// Log lines: "client" for the progress lines, kAuthTarget for the error lines. Secrets (password,
// API key, signature, nonce, the authorisation text and the token) never reach a log line.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/auth/realtime.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/auth/account.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk::auth {

// Loads the certificate (with `cert_password`, or the personal ID when none is given), runs the
// password step and the signed step, and returns the usable accounts. Errors: the CertError of the
// certificate, LoginError2 with the text of a failed step, LoginError for a reply that does not
// read, the account errors of the reply, NoTradeAccountError for no usable account.
std::expected<std::vector<models::auth::Account>, GeneralError> login(
    KavroSdk& sdk, const std::string& personal_id, const std::string& password, const std::string& cert_path,
    const std::optional<std::string>& cert_password);

// Ends the login on the client side: LogoutAttempt event, nobody logged in, no certificate, and the
// connection shut down (the next login connects again). Always true.
bool logout(KavroSdk& sdk);

// Needs the MarketData permission. Asks the gateway for the third party's authorisation, posts it
// to the market-data service and returns the token; the streaming endpoints of the reply replace
// the SDK's. Errors: PermissionDenied, LoginError2 (gateway call), RealtimeError (authorisation
// missing, HTTPS failure or status 400 and up), the reading error of the service's reply.
std::expected<std::string, GeneralError> exchange_realtime_token(KavroSdk& sdk);

// The streaming URL of the mode: the endpoint kept from the last exchange, else the built-in one.
std::string realtime_ws_url(const KavroSdk& sdk, RealtimeMode mode);

}  // namespace kavro::kavro_sdk::auth

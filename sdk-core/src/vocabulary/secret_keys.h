#pragma once
// The wire keys whose values never reach a log line, whichever way a message travels: the login
// password or API key and the signed login text (`auin`), the signature of the signed login step
// and the third-party authorisation of the token exchange (`auth`), and the login nonce (`nonce`).
// The outgoing request lines and the incoming message lines mask the members of this one list.
//
// Pure functions; safe from any thread.

#include <string_view>

#include "util/json.h"

namespace kavro {

inline constexpr std::string_view kSecretKeys[] = {"auin", "auth", "nonce"};

bool is_secret_key(std::string_view key);

// True when an object member of `value`, at any depth, has a secret key.
bool holds_secret(const util::Json& value);

// Every member of `value` with a secret key, at any depth, holds util::kMask instead of its value.
void mask_secrets(util::Json& value);

}  // namespace kavro

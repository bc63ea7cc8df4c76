#pragma once
// The log form of texts received from the gateway: the nonce of a `TAPassport` system message and
// the third-party authorisation (`XPSAUTHN` `auth`) of the token exchange's reply never reach a
// log line.
//
// Pure functions; safe from any thread.

#include <string>
#include <string_view>

#include "util/json.h"

namespace kavro {

// The text with both secrets masked. Texts that carry neither come back unchanged; a text that
// does not read is cut at its first secret-bearing member.
std::string masked_incoming_text(std::string_view text);
// The same without a copy of a text that carries no secret (the usual case, which may be a
// message of many megabytes): `text` itself, else the masked text, kept in `storage`.
std::string_view masked_incoming_view(std::string_view text, std::string& storage);

// The same masking on a body already read (the handler's system-message lines).
void mask_incoming_body(util::Json& body);

}  // namespace kavro

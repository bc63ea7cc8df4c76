#pragma once
// The log form of what the gateway sends: the members of the secret keys (vocabulary/secret_keys.h)
// are masked at any depth, as in the outgoing request lines, and a text that is not JSON is shown
// by its length and first bytes only (it can be neither masked nor trusted to be short).
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kavro {

// How many bytes of a text that is not JSON its log form shows at most.
inline constexpr std::size_t kUnreadablePreviewBytes = 64;

// The text as a log line shows it: JSON values (the header and the body of a message) as
// received when they hold no secret member, else each value written again with its secrets
// masked; anything else as `(not JSON, <n> bytes, begins "<first bytes>")`, the first bytes cut
// before any secret key's name.
std::string masked_incoming_text(std::string_view text);
// The same without a copy of a text that carries no secret (the usual case, which may be a
// message of many megabytes): `text` itself, else the masked text, kept in `storage`.
std::string_view masked_incoming_view(std::string_view text, std::string& storage);

// The compact text of a value already read (a body the handler logs), its secrets masked.
std::string masked_body_text(const util::Json& body);

}  // namespace kavro

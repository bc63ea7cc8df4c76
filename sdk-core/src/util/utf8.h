#pragma once
// UTF-8 helpers for bytes that come from the network.

#include <string>
#include <string_view>

namespace kavro::util {

// The bytes as valid UTF-8: every ill-formed sequence is replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode "best practice" that most decoders follow), so a
// truncated three-byte sequence gives one U+FFFD and a stray continuation byte gives one each.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace kavro::util

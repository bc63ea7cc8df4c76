/*
 * Builds the log form of gateway texts and bodies. A scan without building documents decides
 * first, so only a text that holds a secret key is parsed, masked and written again.
 */
#include "kavro/incoming_mask.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.h"
#include "vocabulary/secret_keys.h"

namespace kavro {

namespace {

std::string unreadable_text(std::string_view text) {
  std::string_view preview = text.substr(0, kUnreadablePreviewBytes);
  // Each pass cuts at the key's first occurrence; when find returns npos, substr keeps the whole
  // preview.
  for (std::string_view key : kSecretKeys) preview = preview.substr(0, preview.find(key));
  return fmt::format("(not JSON, {} bytes, begins {})", text.size(), util::quoted_text(preview));
}

}  // namespace

std::string masked_incoming_text(std::string_view text) {
  switch (util::scan_json_values(text, &is_secret_key)) {
    case util::JsonScan::NotJson:
      return unreadable_text(text);
    case util::JsonScan::Plain:
      return std::string(text);
    case util::JsonScan::KeyWanted:
      break;
  }
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto value = util::next_json_value(text, pos);
    // The scan read every value already; a failure here would be the parser's, not the text's.
    if (!value) return unreadable_text(text);
    if (!*value) break;
    // A log line's document, on any thread: it goes without allocating.
    const util::ReleaseAtEnd release(**value);
    mask_secrets(**value);
    // Values are joined without a separator, so whitespace between header and body is not kept.
    out += util::dump_json(**value);
  }
  return out;
}

std::string_view masked_incoming_view(std::string_view text, std::string& storage) {
  // The result points into either text or storage, so both must outlive it.
  if (util::scan_json_values(text, &is_secret_key) == util::JsonScan::Plain) return text;
  storage = masked_incoming_text(text);
  return storage;
}

std::string masked_body_text(const util::Json& body) {
  if (!holds_secret(body)) return util::dump_json(body);
  // The caller's body is const and still in use, so the masking works on a copy.
  util::Json copy = body;
  const util::ReleaseAtEnd release(copy);
  mask_secrets(copy);
  return util::dump_json(copy);
}

}  // namespace kavro

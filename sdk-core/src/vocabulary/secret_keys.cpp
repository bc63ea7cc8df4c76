/*
 * Walks a parsed JSON value depth first, either to report whether a secret key occurs or to
 * overwrite such members in place; both walks decide through the same key test.
 */
#include "vocabulary/secret_keys.h"

#include <algorithm>
#include <string>

#include "util/text_form.h"

namespace kavro {

bool is_secret_key(std::string_view key) {
  // Compares whole keys exactly, so `Auth` does not match `auth`.
  return std::ranges::find(kSecretKeys, key) != std::end(kSecretKeys);
}

// Parsed values nest at most util::kMaxJsonDepth deep, so the walks below stay shallow.
bool holds_secret(const util::Json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (is_secret_key(key) || holds_secret(member)) return true;
    }
  } else if (value.is_array()) {
    return std::ranges::any_of(value, [](const util::Json& element) { return holds_secret(element); });
  }
  return false;
}

void mask_secrets(util::Json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (is_secret_key(key)) {
        // Replaces the whole value, even an object or array, so nothing beneath it needs a walk.
        member = std::string(util::kMask);
      } else {
        mask_secrets(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) mask_secrets(element);
  }
}

}  // namespace kavro

/*
 * Clears or shortens an optional text in place and returns what was wrong with it, or nothing when
 * it was left alone.
 */
#include "kavro/models/user_def.h"

#include <utility>

#include "util/text.h"

namespace kavro::models {

std::optional<std::string> strip_invalid_user_def(std::optional<std::string>& user_def) {
  if (!user_def) return std::nullopt;
  auto [accepted, offending] = util::collect_non_alphanumeric(*user_def);
  if (!offending) return std::nullopt;
  user_def.reset();
  return offending;
}

std::optional<std::string> truncate_user_def(std::optional<std::string>& user_def) {
  if (!user_def || user_def->size() <= 10) return std::nullopt;
  // The original is kept aside because the next line overwrites user_def.
  std::string given = std::move(*user_def);
  user_def = util::truncate_utf8_to_10_bytes(given);
  return given;
}

}  // namespace kavro::models

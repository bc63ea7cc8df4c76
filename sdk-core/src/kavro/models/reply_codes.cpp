/*
 * Looks a code up in the strict CallPut table and words the error for one it lacks, leaving it to
 * the caller to fail the record.
 */
#include "kavro/models/reply_codes.h"

#include <fmt/format.h>

namespace kavro::models {

std::optional<CallPut> read_call_put_strict(std::int64_t code) {
  if (auto member = find_by_reply_code(kCallPutStrictReplies, code)) return member;
  KLOG_INFO(kModelUtilsTarget, "{}, parse {} Undefined Enum", code, enum_name<CallPut>());
  return std::nullopt;
}

std::string call_put_strict_error_text(std::int64_t code) {
  return fmt::format("{} parse CallPut to Enum error", code);
}

}  // namespace kavro::models

#include "kavro/models/reply_codes.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

namespace kavro::models {

std::optional<CallPut> read_call_put_strict(std::int64_t code) {
  if (auto member = find_by_reply_code(kCallPutStrictReplies, code)) return member;
  KLOG_INFO(kUtilsTarget, "{}, parse {} Undefined Enum", code, enum_name<CallPut>());
  return std::nullopt;
}

std::string call_put_strict_error_text(std::int64_t code) {
  return fmt::format("{} parse CallPut to Enum error", code);
}

std::string f64_to_decimal_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in fixed notation: the largest double has 309 integer digits, the
  // smallest subnormal "0." and 324 fraction digits; with a sign both fit.
  std::array<char, 400> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (result.ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace kavro::models

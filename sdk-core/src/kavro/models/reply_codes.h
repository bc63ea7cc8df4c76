#pragma once
// Reading the integer codes of replies and pushed reports into trading enumerations. These are the
// pure halves of the field readers: they start from an integer that has already been taken out
// of the JSON value (kavro/models/readers.h does that part).
//
// An integer that the enumeration's table does not list is no failure: it reads as `UnDefined`.
// Reading a fallback member (`UnSupported` or `UnDefined`) writes one info line to
// kModelUtilsTarget, the code followed by ", parse <Enum> UnSupported Enum" or "... Undefined Enum",
// so that new gateway codes show up in the program log while older SDKs keep working.
//
// Pure apart from the log line; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/log.h"
#include "logging/targets.h"
#include "vocabulary/constants.h"

namespace kavro::models {

// The enumerations that replies carry as integer codes.
template <typename E>
concept ReplyCoded =
    std::same_as<E, BSAction> || std::same_as<E, TimeInForce> || std::same_as<E, OrderType> ||
    std::same_as<E, FutOptOrderType> || std::same_as<E, PriceType> || std::same_as<E, FutOptPriceType> ||
    std::same_as<E, CallPut>;

// The member a reply code reads as, with the UnSupported/UnDefined fallback and its log line.
// (`CallPut` here is the lenient reading: 0 and every unknown code are UnDefined.)
template <ReplyCoded E>
E read_reply_code(std::int64_t code) {
  const E member = find_by_reply_code<E>(code).value_or(E::UnDefined);
  if (member == E::UnSupported) {
    KLOG_INFO(kModelUtilsTarget, "{}, parse {} UnSupported Enum", code, enum_name<E>());
  } else if (member == E::UnDefined) {
    KLOG_INFO(kModelUtilsTarget, "{}, parse {} Undefined Enum", code, enum_name<E>());
  }
  return member;
}

// The strict CallPut reading: 0 is UnSupported (silently), 1 Call, 2 Put. Any other code logs
// the UnDefined line and gives nothing; the caller fails the record with
// call_put_strict_error_text(code).
std::optional<CallPut> read_call_put_strict(std::int64_t code);

// "3 parse CallPut to Enum error"
std::string call_put_strict_error_text(std::int64_t code);

}  // namespace kavro::models

#pragma once
// The reply status `TAStatus` that a reply body carries and the rules that judge it: no data or
// failure, the nonce rejection of a login, and the reply check of every awaited call on the parsed
// body (`parse_response`) and, for a single-order reply, on its text (`check_order_reply_text`).
//
// Pure functions of their input; no state, no lock, no log line.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro {

// The reply status a reply body carries under "TAStatus".
struct TAStatus {
  std::string date;
  std::string time;
  std::int64_t code = 0;  // 0 is success
  std::int64_t count = 0;
  std::optional<std::string> cause;  // the gateway's message
  std::optional<std::string> erro;   // absent or "0": no error; "-2200": no data
};

// The gateway's no-data status, which it reports in either member.
inline constexpr std::int64_t kNoDataCode = -2200;
inline constexpr std::string_view kNoDataErro = "-2200";

std::expected<TAStatus, util::JsonError> decode_ta_status(const util::Json& value);

// The one judgement of a read status, whichever way the reply was read: nothing when it reports
// success, else the call's error with the status's cause as its text (empty without one).
// NoDataResponse when `erro` is exactly "-2200" or `code` is -2200 (the gateway says "no data" in
// either form, and both read the same, so a query that takes no data for an empty list does so for
// both); otherwise ResponseError when `code` is not 0 or `erro` is present and not exactly "0" (an
// empty `erro` is a failure).
std::optional<GeneralError> status_verdict(const TAStatus& status);

// A login the gateway refused because of its nonce.
struct NonceRejection {
  std::int64_t code = 0;
  std::string cause;  // as received
  bool operator==(const NonceRejection&) const = default;
};

// Status code 1101 or 1102 (a JSON integer), a cause that mentions "nonce" in any letter case, and
// an operation that is one of the three login operations when the reply names one.
std::optional<NonceRejection> check_nonce_rejection(const util::Json& body);

// The verdict of a body's "TAStatus" alone: nothing without one, status_verdict of one that reads,
// ResponseParseError for one that cannot be read.
std::optional<GeneralError> status_error(const util::Json& body);

// The reply check of every awaited call: the body itself on success (a batch reply always
// succeeds), or NonceError, NoDataResponse (erro or code -2200), ResponseError, or ResponseParseError
// for a status that cannot be read.
std::expected<util::Json, GeneralError> parse_response(util::Json body);

// What the text of a single-order reply settles of parse_response's check.
struct OrderReplyText {
  // Only the parsed body can tell: the text is not a plain JSON object, or has a "TASystem" or
  // "XBFTXORDS" member, or a status that does not read or may be a nonce rejection.
  struct NeedsDocument {};
  // The status failed: the error parse_response gives.
  struct Failed {
    GeneralError error;
  };
  // The check passed (the status reports success, or there is none): the text of the "XBFTXORD"
  // member, nothing when there is none.
  struct Passed {
    std::optional<std::string_view> record;
  };
  std::variant<NeedsDocument, Failed, Passed> outcome;
};

// parse_response's check of a single-order reply, judged from its text where the text settles it.
// Passed's record refers into `body`.
OrderReplyText check_order_reply_text(std::string_view body);

}  // namespace kavro

namespace kavro::util {

template <>
inline constexpr auto kRecord<TAStatus> = RecordInfo{"TAStatus"};
template <>
inline constexpr auto kFields<TAStatus> = FieldList{
    field("date", "date", &TAStatus::date),
    field("time", "time", &TAStatus::time),
    field("code", "code", &TAStatus::code),
    field("count", "count", &TAStatus::count),
    field("cause", "cause", &TAStatus::cause, kOptional),
    field("erro", "erro", &TAStatus::erro, kOptional),
};

}  // namespace kavro::util

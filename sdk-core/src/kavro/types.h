#pragma once
// The message envelope as the gateway sends it: a header JSON value followed by a body JSON value
// in one text message. This file holds the header records and the order in which a header is
// tried against them, the reply status `TAStatus`, and the reply check `parse_response`.
//
// Pure functions of their input; no state, no lock, no log line.

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace kavro {

// The header of a reply to a request. Only `_requestID` (the call id) and `Content-Type` are used.
struct ResponseHeader {
  std::optional<std::string> oprn;
  std::string request_id;
  std::int64_t z = 0;
  std::int64_t code = 0;
  std::optional<std::string> mesg;
  std::optional<std::string> time;
  std::optional<std::string> content_type;  // "text/html" marks a reply that is no gateway reply
  std::optional<util::Json> value;
};

// The header of a system message, such as the one that carries the login nonce.
struct SystemHeader {
  std::string c;
  std::string t;
  std::int64_t z = 0;
  std::int64_t code = 0;
  std::optional<std::string> mesg;
  std::string time;
};

// The header of a pushed notice; `_t` is the topic path.
struct NotifyHeader {
  std::string c;
  std::string t;
  std::string u;
};

// Every other header object.
struct Header {
  std::optional<std::string> intf;
  std::optional<std::string> oprn;
  std::optional<std::string> atom;
  std::optional<std::string> c;
  std::optional<std::string> t;
  std::optional<std::int64_t> z;
  std::optional<std::int64_t> code;
  std::optional<std::string> mesg;
  std::optional<std::string> time;
};

using PushHeaders = std::variant<NotifyHeader, SystemHeader>;
using Headers = std::variant<ResponseHeader, PushHeaders, Header>;

inline constexpr std::string_view kHeadersMismatch =
    "data did not match any variant of untagged enum Headers";

// Tries ResponseHeader, then NotifyHeader, then SystemHeader, then Header; the first that matches
// wins. When none does, the error's text is kHeadersMismatch.
std::expected<Headers, util::JsonError> decode_headers(const util::Json& header);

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

// `erro` is exactly "-2200", or `code` is -2200: the gateway says "no data" in either form, and
// both read the same, so a query that takes no data for an empty list does so for both.
bool is_no_data_status(const TAStatus& status);
// `code` is not 0, or `erro` is present and not exactly "0" (an empty `erro` is a failure).
bool is_failure_status(const TAStatus& status);

// A login the gateway refused because of its nonce.
struct NonceRejection {
  std::int64_t code = 0;
  std::string cause;  // as received
  bool operator==(const NonceRejection&) const = default;
};

// Status code 1101 or 1102 (a JSON integer), a cause that mentions "nonce" in any letter case, and
// an operation that is one of the three login operations when the reply names one.
std::optional<NonceRejection> check_nonce_rejection(const util::Json& body);

// The verdict of a body's "TAStatus" alone: nothing without one or when it reports success;
// NoDataResponse (erro or code -2200) or ResponseError with the status's cause,
// ResponseParseError for a status that cannot be read.
std::optional<GeneralError> status_error(const util::Json& body);

// The reply check of every awaited call: the body itself on success (a batch reply always
// succeeds), or NonceError, NoDataResponse (erro or code -2200), ResponseError, or ResponseParseError
// for a status that cannot be read.
std::expected<util::Json, GeneralError> parse_response(util::Json body);

// parse_response of a single-order reply, judged from its text where the text settles it: the
// status error, or the text of the "XBFTXORD" member (nothing when there is none). nullopt when
// only the parsed body can tell (a "TASystem" or "XBFTXORDS" member, a status that does not read
// or may be a nonce rejection, a text that is not a plain JSON object).
std::optional<std::expected<std::optional<std::string_view>, GeneralError>> check_order_reply_text(
    std::string_view body);

}  // namespace kavro

namespace kavro::util {

template <>
inline constexpr auto kRecord<ResponseHeader> = RecordInfo{"ResponseHeader"};
template <>
inline constexpr auto kFields<ResponseHeader> = FieldList{
    field("_oprn", "oprn", &ResponseHeader::oprn, kOptional),
    field("_requestID", "request_id", &ResponseHeader::request_id),
    field("Z", "z", &ResponseHeader::z),
    field("_code", "code", &ResponseHeader::code),
    field("_mesg", "mesg", &ResponseHeader::mesg, kOptional),
    field("_time", "time", &ResponseHeader::time, kOptional),
    field("Content-Type", "content_type", &ResponseHeader::content_type, kOptional),
    field("value", "value", &ResponseHeader::value, kOptional),
};

template <>
inline constexpr auto kRecord<SystemHeader> = RecordInfo{"SystemHeader"};
template <>
inline constexpr auto kFields<SystemHeader> = FieldList{
    field("_c", "c", &SystemHeader::c),
    field("_t", "t", &SystemHeader::t),
    field("Z", "z", &SystemHeader::z),
    field("_code", "code", &SystemHeader::code),
    field("_mesg", "mesg", &SystemHeader::mesg, kOptional),
    field("_time", "time", &SystemHeader::time),
};

template <>
inline constexpr auto kRecord<NotifyHeader> = RecordInfo{"NotifyHeader"};
template <>
inline constexpr auto kFields<NotifyHeader> = FieldList{
    field("_c", "c", &NotifyHeader::c),
    field("_t", "t", &NotifyHeader::t),
    field("U", "u", &NotifyHeader::u),
};

template <>
inline constexpr auto kRecord<Header> = RecordInfo{"Header"};
template <>
inline constexpr auto kFields<Header> = FieldList{
    field("_intf", "intf", &Header::intf, kOptional), field("_oprn", "oprn", &Header::oprn, kOptional),
    field("_atom", "atom", &Header::atom, kOptional), field("_c", "c", &Header::c, kOptional),
    field("_t", "t", &Header::t, kOptional),          field("Z", "z", &Header::z, kOptional),
    field("_code", "code", &Header::code, kOptional), field("_mesg", "mesg", &Header::mesg, kOptional),
    field("_time", "time", &Header::time, kOptional),
};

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

#pragma once
// The message envelope as the gateway sends it: a header JSON value followed by a body JSON value
// in one text message. This file holds the header records and the order in which a header is
// tried against them; the body's reply status and its check are in kavro/reply_status.h.
//
// Pure functions of their input; no state, no lock, no log line.

#include "util/json.h"
#include "util/record.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace kavro::util

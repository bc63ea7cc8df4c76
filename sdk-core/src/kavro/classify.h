#pragma once
// Classification of every text message that arrives on the gateway connection: a reply to a
// request, a system message, a pushed notice (order report, order change or fill of either
// domain, calendar, API-key change, other) or anything else.
//
// A pure function of the text: no state, no lock, no log line; safe on any thread.

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

struct CalendarUnit {
  std::int32_t tmno = 0;
  std::int32_t stts = 0;
  std::int32_t sust = 0;
  std::string next;
  std::string prev;
  std::string start;
  std::string finish;
};

// The record of a calendar notice; decoded to validate the notice, not used further.
struct Calendar {
  std::int32_t domn = 0;
  std::int32_t sbdm = 0;
  std::int32_t lino = 0;
  std::string mark;
  std::int32_t sess = 0;
  std::optional<CalendarUnit> c15;
};

struct IncomingMessage {
  enum class Kind : std::uint8_t {
    Response,           // request_id and body
    SystemMessage,      // body (the login nonce comes this way)
    StockFill,          // body
    StockOrderReport,   // body
    StockOrderChange,   // body
    FutOptFill,         // body
    FutOptOrderReport,  // body
    FutOptOrderChange,  // body
    CalendarNotice,     // calendar
    ApiKeyNotice,       // body
    OtherNotice,        // body
    OtherMessage,       // body
  };

  IncomingMessage() = default;
  IncomingMessage(IncomingMessage&&) noexcept = default;
  IncomingMessage& operator=(IncomingMessage&&) noexcept = default;
  IncomingMessage(const IncomingMessage&) = default;
  IncomingMessage& operator=(const IncomingMessage&) = default;
  // The body goes without allocating (util::release): a message dies on the library's threads.
  ~IncomingMessage() { util::release(body); }

  Kind kind = Kind::OtherMessage;
  std::string request_id;            // Response only
  util::Json body;                   // null for CalendarNotice and Response
  std::string body_text;             // Response only: the body's text, checked as JSON
  std::optional<Calendar> calendar;  // CalendarNotice only
};

std::string_view incoming_kind_name(IncomingMessage::Kind kind);

// The topic of a notice: the text after the last "." of its `_t` (possibly empty), or nothing
// when `_t` holds no ".".
std::optional<std::string_view> topic_of(std::string_view t);

// Splits `text` into header and body and classifies it. A reply's body is checked, not parsed: its
// readers parse it as they need it. Errors: ResponseFormatError ("Empty
// header", "empty body", a topic without "."), ResponseParseError (header or body not JSON, a
// header that matches no record, a calendar notice that does not decode; it carries the request id
// only for a reply whose body is broken) and ResponseProtocalError (a reply marked "text/html").
std::expected<IncomingMessage, KavroError> classify_incoming_message(std::string_view text);

std::expected<Calendar, util::JsonError> decode_calendar(const util::Json& value);

}  // namespace kavro

namespace kavro::util {

template <>
inline constexpr auto kRecord<CalendarUnit> = RecordInfo{"CalendarUnit"};
template <>
inline constexpr auto kFields<CalendarUnit> = FieldList{
    field("tmno", "tmno", &CalendarUnit::tmno),       field("stts", "stts", &CalendarUnit::stts),
    field("sust", "sust", &CalendarUnit::sust),       field("next", "next", &CalendarUnit::next),
    field("prev", "prev", &CalendarUnit::prev),       field("start", "start", &CalendarUnit::start),
    field("finish", "finish", &CalendarUnit::finish),
};

template <>
inline constexpr auto kRecord<Calendar> = RecordInfo{"Calendar"};
template <>
inline constexpr auto kFields<Calendar> = FieldList{
    field("domn", "domn", &Calendar::domn), field("sbdm", "sbdm", &Calendar::sbdm),
    field("lino", "lino", &Calendar::lino), field("mark", "mark", &Calendar::mark),
    field("sess", "sess", &Calendar::sess), field("c15", "c15", &Calendar::c15, kOptional),
};

}  // namespace kavro::util

/*
 * Turns one gateway text into an IncomingMessage or an error. The text holds two JSON values in a
 * row, header then body, and one position runs through both reads, so the header has to be read
 * first. The header's record type then picks the path: a reply keeps its body as checked text, a
 * notice gets its kind from its topic and body members, and the rest carry their parsed body.
 */
#include "kavro/classify.h"

#include "kavro/types.h"

#include <array>
#include <limits>

namespace kavro {
namespace {

using Kind = IncomingMessage::Kind;

constexpr std::string_view kOrderTopic = "XBFTXORD";
constexpr std::string_view kFillTopic = "XBFTXFIL";
constexpr std::string_view kCalendarTopic = "NGCCALND";
constexpr std::string_view kApiKeyTopic = "XBSAUTHN";
constexpr std::int64_t kStockDomain = 1;

// The member as a JSON integer that fits a signed 64-bit integer, else `fallback` (also when the
// body is not an object).
std::int64_t integer_member(const util::Json& body, std::string_view key, std::int64_t fallback) {
  if (!body.is_object()) return fallback;
  auto it = body.find(key);
  if (it == body.end()) return fallback;
  // is_number_integer is true for unsigned values as well, so this test has to come first. A value
  // of 9223372036854775808 is one too large for the signed type and gives the fallback instead of
  // wrapping to a negative number.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? fallback
               : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Nothing is converted: 1.0 or the string "1" gives the fallback.
  return fallback;
}

bool is_order_report_code(std::int64_t code) {
  return code == 0 || code == 10 || code == 90;
}

KavroError body_error(const util::JsonError& error, std::optional<std::string> call_id) {
  return KavroError::response_parse_error("中台回傳 body 錯誤(" + error.message + ")", std::move(call_id));
}

// The body after the header: nothing left is "empty body"; invalid JSON is the body error.
std::expected<util::Json, KavroError> read_body(std::string_view text, std::size_t& pos,
                                                const std::optional<std::string>& call_id) {
  auto body = util::next_json_value(text, pos);
  if (!body) return std::unexpected(body_error(body.error(), call_id));
  // The outer result reports broken JSON, the inner optional reports that no value was left; the
  // two become different errors.
  if (!*body) return std::unexpected(KavroError::response_format_error("empty body"));
  return std::move(**body);
}

IncomingMessage with_body(Kind kind, util::Json body) {
  IncomingMessage message;
  message.kind = kind;
  message.body = std::move(body);
  return message;
}

std::expected<IncomingMessage, KavroError> classify_notice(const NotifyHeader& header, util::Json body) {
  const util::ReleaseAtEnd release(body);  // moved into the message first, where it is kept
  // The topic is a view into header.t, so it is valid only while the header lives. A `_t` of
  // "a.b.XBFTXORD" gives "XBFTXORD"; "a." gives an empty topic, which matches no constant and ends
  // as OtherNotice.
  const auto topic = topic_of(header.t);
  if (!topic) return std::unexpected(KavroError::response_format_error("無效的主題格式: " + header.t));
  // A missing or non-integer domn falls back to 1, so such a notice counts as stock; 2 or any
  // other integer makes it a futures and options one.
  const bool stock = integer_member(body, "domn", kStockDomain) == kStockDomain;
  if (*topic == kOrderTopic) {
    // Codes 0, 10 and 90 are reports and any other integer, say 20, is a change. A body without
    // `_oxtp` falls back to 0 and is therefore a report.
    const bool report = is_order_report_code(integer_member(body, "_oxtp", 0));
    const Kind kind = report ? (stock ? Kind::StockOrderReport : Kind::FutOptOrderReport)
                             : (stock ? Kind::StockOrderChange : Kind::FutOptOrderChange);
    return with_body(kind, std::move(body));
  }
  if (*topic == kFillTopic) return with_body(stock ? Kind::StockFill : Kind::FutOptFill, std::move(body));
  if (*topic == kCalendarTopic) {
    // The calendar is decoded from the body, which is not moved into the message here; the guard
    // above releases it on return.
    auto calendar = decode_calendar(body);
    if (!calendar)
      return std::unexpected(KavroError::response_parse_error("Failed to deserialize calendar data: " +
                                                              calendar.error().message));
    IncomingMessage message;
    message.kind = Kind::CalendarNotice;
    message.calendar = std::move(*calendar);
    return message;
  }
  if (*topic == kApiKeyTopic) return with_body(Kind::ApiKeyNotice, std::move(body));
  return with_body(Kind::OtherNotice, std::move(body));
}

// Indexed by the enumerator's value, so the names must stay in the order of IncomingMessage::Kind
// in classify.h. A kind added or moved there needs the same change here, or the names after it
// shift.
constexpr std::array<std::string_view, 12> kKindNames{
    "Response",         "SystemMessage", "StockFill",         "StockOrderReport",
    "StockOrderChange", "FutOptFill",    "FutOptOrderReport", "FutOptOrderChange",
    "CalendarNotice",   "ApiKeyNotice",  "OtherNotice",       "OtherMessage"};

}  // namespace

std::string_view incoming_kind_name(IncomingMessage::Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<std::string_view> topic_of(std::string_view t) {
  const auto dot = t.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return t.substr(dot + 1);
}

std::expected<Calendar, util::JsonError> decode_calendar(const util::Json& value) {
  return util::read_record<Calendar>(value);
}

std::expected<IncomingMessage, KavroError> classify_incoming_message(std::string_view text) {
  std::size_t pos = 0;
  // Moves pos past the header; the body reads below continue from there.
  auto header_value = util::next_json_value(text, pos);
  if (!header_value)
    return std::unexpected(
        KavroError::response_parse_error("中台回傳 header 錯誤(" + header_value.error().message + ")"));
  if (!*header_value) return std::unexpected(KavroError::response_format_error("Empty header"));
  // The I/O thread classifies every message: its documents go without allocating.
  const util::ReleaseAtEnd release_header(**header_value);

  auto headers = decode_headers(**header_value);
  if (!headers)
    return std::unexpected(
        KavroError::response_parse_error("Failed to deserialize header: " + headers.error().message));

  if (auto* response = std::get_if<ResponseHeader>(&*headers)) {
    // Tested before the body is read: an HTML body would otherwise end as a JSON parse error and
    // hide what the reply was.
    if (response->content_type && *response->content_type == "text/html")
      return std::unexpected(KavroError::response_protocal_error(response->request_id));
    auto body = util::next_json_text(text, pos);
    if (!body) return std::unexpected(body_error(body.error(), std::move(response->request_id)));
    if (!*body) return std::unexpected(KavroError::response_format_error("empty body"));
    IncomingMessage message;
    message.kind = Kind::Response;
    // Copied out of the text, so the message does not depend on the caller's buffer.
    message.body_text = std::string(**body);
    message.request_id = std::move(response->request_id);
    return message;
  }
  auto body = read_body(text, pos, std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  // The header variant is nested: a push is either a notice, classified further by topic, or a
  // system message. A header that is neither reply nor push falls through to OtherMessage.
  if (auto* push = std::get_if<PushHeaders>(&*headers)) {
    if (auto* notice = std::get_if<NotifyHeader>(push)) return classify_notice(*notice, std::move(*body));
    return with_body(Kind::SystemMessage, std::move(*body));
  }
  return with_body(Kind::OtherMessage, std::move(*body));
}

}  // namespace kavro

/*
 * Feeds message texts to the classifier and checks the kind, request id or exact error it gives
 * back. A message is a JSON header directly followed by a body, so the tests glue a header
 * constant or a generated notice header to a body text. One table covers kinds and refusals by
 * reducing a result to a single string; a second test looks at the body and calendar data that a
 * classified message carries.
 */
#include "kavro/classify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavro::classify_incoming_message;
using kavro::incoming_kind_name;
using kavro::topic_of;

namespace {

// Header only: a case appends its own body. The request id 42 here is the one that turns up in
// results such as "Response 42" and in the call id of a body error.
constexpr std::string_view kReply =
    R"({"_oprn":"GetXBFTXOrd","_requestID":"42","Z":0,"_code":0,"_mesg":"","_time":"t"})";
constexpr std::string_view kSystem =
    R"({"_c":"SYS","_t":"SYS.TAPassport","Z":0,"_code":0,"_mesg":"","_time":"t"})";

// Builds a notice header whose kind is decided by the topic's text behind its last dot, so
// "ORD.X.XBFTXORD" and "FIL.XBFTXFIL" may have different prefixes and depths.
std::string notice(std::string_view topic) {
  return std::string(R"({"_c":"c","_t":")") + std::string(topic) + R"(","U":"u"})";
}

// "<Kind>" or "<Kind> <request id>" for a classified message; the KavroError's debug form for a
// refused one.
std::string outcome(std::string_view text) {
  auto message = classify_incoming_message(text);
  if (!message) return message.error().debug();
  std::string out(incoming_kind_name(message->kind));
  if (!message->request_id.empty()) out += " " + message->request_id;
  return out;
}

// For orders the table fixes two independent choices. The code picks report or change (10 and 90
// report, 20 and 30 change) and the domain picks the market: 1 or absent is stock, while 2, 0 and
// -1 are futures/options. A value of the wrong type counts as absent, so code "20" as text gives a
// report, and a fill with domain 2.0 or 18446744073709551615 gives StockFill.
TEST(ClassifyIncomingMessage, KindsAndErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::string order = notice("ORD.X.XBFTXORD");
  const std::string fill = notice("FIL.XBFTXFIL");
  const std::string calendar = notice("CAL.NGCCALND");
  // Holds the seven fields of one calendar unit; the cases place it under c15, which may also be
  // null or left out. Leaving out finish, as a later case does, refuses the whole calendar.
  const std::string unit = R"({"tmno":1,"stts":2,"sust":3,"next":"n","prev":"p","start":"s","finish":"f"})";
  const std::vector<Case> cases = {
      {"reply, back to back", std::string(kReply) + R"({"TAStatus":{}})", "Response 42"},
      {"reply, white space between", std::string(kReply) + " \r\n\t{}", "Response 42"},
      {"reply, trailing values ignored", std::string(kReply) + "{} {} garbage", "Response 42"},
      {"empty text", "", R"(ResponseFormatError { err: "Empty header" })"},
      {"white space only", " \n\t\r ", R"(ResponseFormatError { err: "Empty header" })"},
      {"reply without body", std::string(kReply) + "  ", R"(ResponseFormatError { err: "empty body" })"},
      {"html reply, body never read",
       R"({"_requestID":"7","Z":0,"_code":0,"Content-Type":"text/html"}<html>)",
       R"(ResponseProtocalError { call_id: "7" })"},
      {"html with charset is a normal reply",
       R"({"_requestID":"7","Z":0,"_code":0,"Content-Type":"text/html; charset=utf-8"}{})", "Response 7"},
      {"reply with truncated body names the call", std::string(kReply) + R"({"TAStatus":{"code":)",
       "body error 42"},
      {"system message with empty body", std::string(kSystem) + "{}", "SystemMessage"},
      {"other message", R"({}{"x":1})", "OtherMessage"},
      {"header not JSON", R"({"_requestID":)", "header error"},
      {"header matches nothing", R"({"_code":"0"}{})",
       R"(ResponseParseError { err: "Failed to deserialize header: data did not match any variant of untagged enum Headers", call_id: None })"},
      {"notice body not JSON", order + "{oops", "body error none"},
      {"topic without dot", notice("XBFTXORD") + "{}",
       R"(ResponseFormatError { err: "無效的主題格式: XBFTXORD" })"},
      {"empty topic", notice("ORD.") + "{}", "OtherNotice"},
      {"order, no code no domain", order + "{}", "StockOrderReport"},
      {"order, code 10 domain 2", order + R"({"_oxtp":10,"domn":2})", "FutOptOrderReport"},
      {"order, code 20 domain 1", order + R"({"_oxtp":20,"domn":1})", "StockOrderChange"},
      {"order, code 90 domain 0", order + R"({"_oxtp":90,"domn":0})", "FutOptOrderReport"},
      {"order, code 30 domain -1", order + R"({"_oxtp":30,"domn":-1})", "FutOptOrderChange"},
      {"order, code as text counts as 0", order + R"({"_oxtp":"20"})", "StockOrderReport"},
      {"order, body not an object", order + "[1]", "StockOrderReport"},
      {"order topic in other letter case", notice("ORD.xbftxord") + "{}", "OtherNotice"},
      {"fill, domain 0", fill + R"({"domn":0})", "FutOptFill"},
      {"fill, domain 2.0 is no integer", fill + R"({"domn":2.0})", "StockFill"},
      {"fill, domain beyond i64", fill + R"({"domn":18446744073709551615})", "StockFill"},
      {"api key notice", notice("A.XBSAUTHN") + R"({"_oxtp":58})", "ApiKeyNotice"},
      {"calendar", calendar + R"({"domn":1,"sbdm":0,"lino":3,"mark":"m","sess":1,"c15":)" + unit + "}",
       "CalendarNotice"},
      {"calendar, c15 null", calendar + R"({"domn":1,"sbdm":0,"lino":3,"mark":"m","sess":1,"c15":null})",
       "CalendarNotice"},
      {"calendar in its array form", calendar + R"([1,0,3,"m",1,null])", "CalendarNotice"},
      {"calendar missing mark", calendar + R"({"domn":1,"sbdm":0,"lino":3,"sess":1})",
       R"(ResponseParseError { err: "Failed to deserialize calendar data: missing field `mark`", call_id: None })"},
      {"calendar, lino beyond i32", calendar + R"({"domn":1,"sbdm":0,"lino":2147483648,"mark":"m","sess":1})",
       R"(ResponseParseError { err: "Failed to deserialize calendar data: invalid value: integer `2147483648`, expected i32", call_id: None })"},
      {"calendar unit missing finish",
       calendar +
           R"({"domn":1,"sbdm":0,"lino":3,"mark":"m","sess":1,"c15":{"tmno":1,"stts":2,"sust":3,"next":"n","prev":"p","start":"s"}})",
       R"(ResponseParseError { err: "Failed to deserialize calendar data: missing field `finish`", call_id: None })"},
      {"other topic", notice("X.SOMETHING") + "{}", "OtherNotice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = outcome(c.text);
    // The JSON reader's own syntax messages are not fixed here: only their frame and the call id.
    if (c.expected == "header error") {
      // "header error" is a marker of this table, not a text of the classifier. The start and the
      // end are compared separately, and the end must say None because a header that does not
      // parse yields no request id.
      EXPECT_TRUE(got.starts_with(R"(ResponseParseError { err: "中台回傳 header 錯誤()")) << got;
      EXPECT_TRUE(got.ends_with(R"x()", call_id: None })x")) << got;
    } else if (c.expected.starts_with("body error")) {
      EXPECT_TRUE(got.starts_with(R"(ResponseParseError { err: "中台回傳 body 錯誤()")) << got;
      // A broken body comes after a header that was read, so a reply can still name its call: 42
      // gives Some("42"). A notice header has no request id and ends with None.
      const std::string tail =
          c.expected == "body error 42" ? R"x()", call_id: Some("42") })x" : R"x()", call_id: None })x";
      EXPECT_TRUE(got.ends_with(tail)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The body text is handed on exactly as it came behind the header, and the calendar's nested unit
// is reachable through two optionals, each asserted before it is dereferenced.
TEST(ClassifyIncomingMessage, CarriesTheBodyAndTheCalendar) {
  auto reply = classify_incoming_message(std::string(kReply) + R"({"TAStatus":{"code":0},"n":[1,2]})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body_text, R"({"TAStatus":{"code":0},"n":[1,2]})");

  auto calendar = classify_incoming_message(
      notice("CAL.NGCCALND") +
      R"({"domn":1,"sbdm":2,"lino":3,"mark":"m","sess":4,"c15":{"tmno":5,"stts":6,"sust":7,"next":"n","prev":"p","start":"s","finish":"f"}})");
  ASSERT_TRUE(calendar);
  ASSERT_TRUE(calendar->calendar);
  EXPECT_EQ(calendar->calendar->sess, 4);
  ASSERT_TRUE(calendar->calendar->c15);
  EXPECT_EQ(calendar->calendar->c15->finish, "f");
}

// A dot with nothing behind it gives an empty topic, while no dot gives no topic at all. The
// classifier keeps the two apart: "ORD." is OtherNotice, but "XBFTXORD" is a format error.
TEST(TopicOf, TextAfterTheLastDot) {
  EXPECT_EQ(topic_of("A.B.XBFTXORD"), "XBFTXORD");
  EXPECT_EQ(topic_of("A."), "");
  EXPECT_EQ(topic_of("XBFTXORD"), std::nullopt);
}

}  // namespace

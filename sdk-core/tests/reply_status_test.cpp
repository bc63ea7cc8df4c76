/*
 * Checks how a gateway reply is sorted into success, no data, nonce rejection or plain failure.
 * Each test walks a table of replies. parse_response and check_nonce_rejection are given an
 * already parsed document, while check_order_reply_text is given the raw text and may leave the
 * decision to the document. Where the text check does decide, the last test also feeds the same
 * reply to parse_response and requires the two to agree.
 */
#include "kavro/reply_status.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using kavro::check_nonce_rejection;
using kavro::parse_response;
using Json = nlohmann::json;

namespace {

// Json::parse throws on malformed text, so a typo in a table row shows up as an exception in the
// test, not as a wrong outcome.
Json reply_body(std::string_view text) {
  return Json::parse(text);
}

// The outcome of parse_response as one comparable text: "ok" when the body came back unchanged,
// otherwise the held KavroError's debug form.
std::string checked_outcome(std::string_view body_text) {
  Json body = reply_body(body_text);
  auto result = parse_response(body);
  // The comparison is by JSON value, so spacing and key order in the row don't matter. No row
  // expects "changed body", so a success that alters the reply fails its row.
  if (result) return *result == body ? "ok" : "changed body";
  auto kavro = result.error().kavro_error();
  // An error of another kind is turned into text too, so the row fails with a readable message
  // instead of dereferencing an empty result.
  return kavro ? kavro->debug() : "not a KavroError: " + result.error().display();
}

// The rows also fix which rule wins when several apply: a nonce rejection outranks no data, and no
// data outranks a plain failure. Code 1102 with erro "-2200" and a nonce cause gives NonceError,
// while code 7 with the same erro gives NoDataResponse.
TEST(ParseResponse, StatusDecidesSuccessNoDataOrFailure) {
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  // erro is compared as text, not as a number: with code 0, "0" and null pass, but "" and "00"
  // fail. In the array form members are found by position, so ["d","t",5,0,"bad",null] reads as
  // code 5 with cause "bad". A batch reply needs both the exact operation name and the XBFTXORDS
  // member; with both present, code 9 and erro "99" still pass.
  const std::vector<Case> cases = {
      {"success without cause or erro", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1}})", "ok"},
      {"erro 0", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1,"erro":"0"}})", "ok"},
      {"erro null counts as absent", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1,"erro":null}})",
       "ok"},
      {"empty erro is a failure",
       R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":"","cause":"c"}})",
       R"(ResponseError { err: "c" })"},
      {"erro 00 is a failure", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":"00"}})",
       R"(ResponseError { err: "" })"},
      {"no data wins over the code",
       R"({"TAStatus":{"date":"d","time":"t","code":7,"count":0,"erro":"-2200","cause":"查無資料"}})",
       R"(NoDataResponse { err: "查無資料" })"},
      {"no data as the status code",
       R"({"TAStatus":{"date":"d","time":"t","code":-2200,"count":0,"cause":"無"}})",
       R"(NoDataResponse { err: "無" })"},
      {"failure without cause", R"({"TAStatus":{"date":"d","time":"t","code":5,"count":0}})",
       R"(ResponseError { err: "" })"},
      {"failure with cause null", R"({"TAStatus":{"date":"d","time":"t","code":5,"count":0,"cause":null}})",
       R"(ResponseError { err: "" })"},
      {"no status at all", R"({"XBFTXORD":{"ordn":"1"}})", "ok"},
      {"body that is not an object", R"([1,2])", "ok"},
      {"status read from its array form", R"({"TAStatus":["d","t",5,0,"bad",null]})",
       R"(ResponseError { err: "bad" })"},
      {"status with extra keys", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0,"extra":1}})",
       "ok"},
      {"batch reply succeeds whatever its status",
       R"({"TASystem":{"oprn":"BatXBFTXOrd"},"XBFTXORDS":[],"TAStatus":{"date":"d","time":"t","code":9,"count":0,"erro":"99"}})",
       "ok"},
      {"batch reply without its result member goes through the status",
       R"({"TASystem":{"oprn":"BatXBFTXOrd"},"TAStatus":{"date":"d","time":"t","code":9,"count":0,"cause":"c"}})",
       R"(ResponseError { err: "c" })"},
      {"batch operation name in other letter case is no batch reply",
       R"({"TASystem":{"oprn":"batxbftxord"},"XBFTXORDS":[],"TAStatus":{"date":"d","time":"t","code":9,"count":0}})",
       R"(ResponseError { err: "" })"},
      {"nonce rejection of a login",
       R"({"TASystem":{"oprn":"AthPWDAUTHN"},"TAStatus":{"date":"d","time":"t","code":1101,"count":0,"cause":"NONCE expired"}})",
       R"(NonceError { code: 1101, err: "NONCE expired" })"},
      {"nonce rejection wins over no data",
       R"({"TAStatus":{"date":"d","time":"t","code":1102,"count":0,"erro":"-2200","cause":"bad Nonce"}})",
       R"(NonceError { code: 1102, err: "bad Nonce" })"},
      {"nonce cause on an order reply is a plain failure",
       R"({"TASystem":{"oprn":"GetXBFTXOrd"},"TAStatus":{"date":"d","time":"t","code":1101,"count":0,"cause":"NONCE"}})",
       R"(ResponseError { err: "NONCE" })"},
      {"other code with a nonce cause",
       R"({"TASystem":{"oprn":"AthMFAAUTHN"},"TAStatus":{"date":"d","time":"t","code":1103,"count":0,"cause":"nonce"}})",
       R"(ResponseError { err: "nonce" })"},
      // Malformed statuses end the call with an error; they never throw.
      {"code as text", R"({"TAStatus":{"date":"d","time":"t","code":"0","count":0}})",
       R"(ResponseParseError { err: "invalid type: string \"0\", expected i64", call_id: None })"},
      {"missing count", R"({"TAStatus":{"date":"d","time":"t","code":0}})",
       R"(ResponseParseError { err: "missing field `count`", call_id: None })"},
      {"status null", R"({"TAStatus":null})",
       R"(ResponseParseError { err: "invalid type: null, expected struct TAStatus", call_id: None })"},
      {"cause not a text", R"({"TAStatus":{"date":"d","time":"t","code":5,"count":0,"cause":5}})",
       R"(ResponseParseError { err: "invalid type: integer `5`, expected a string", call_id: None })"},
  };
  for (const auto& c : cases) {
    // The rows share one expectation line, so without this trace a failure would not tell which
    // row it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked_outcome(c.body), c.expected);
  }
}

// These statuses carry at most a code and a cause. The check must therefore decide without the
// complete record that parse_response asks for when it reports a missing `count`.
TEST(CheckNonceRejection, OnlyLoginRepliesWithAnIntegerCodeAndANonceCause) {
  struct Case {
    std::string name;
    std::string body;
    bool rejected;
  };
  // The word is found anywhere in the cause and in any ASCII letter case, so "xNONCEx" counts
  // while fullwidth letters don't. A missing or non-text operation name does not rule a rejection
  // out, but a named query operation does. 1101.0 parses as a floating-point number, so it is not
  // an integer code.
  const std::vector<Case> cases = {
      {"login operation", R"({"TASystem":{"oprn":"AthMFAAUTHN"},"TAStatus":{"code":1101,"cause":"Nonce"}})",
       true},
      {"operation not named", R"({"TAStatus":{"code":1102,"cause":"xNONCEx"}})", true},
      {"operation not a text", R"({"TASystem":{"oprn":5},"TAStatus":{"code":1101,"cause":"nonce"}})", true},
      {"code written as 1101.0", R"({"TAStatus":{"code":1101.0,"cause":"nonce"}})", false},
      {"code as text", R"({"TAStatus":{"code":"1101","cause":"nonce"}})", false},
      {"cause without the word", R"({"TAStatus":{"code":1101,"cause":"expired"}})", false},
      {"no cause", R"({"TAStatus":{"code":1101}})", false},
      {"query operation", R"({"TASystem":{"oprn":"GetXBFTXOrd"},"TAStatus":{"code":1101,"cause":"nonce"}})",
       false},
      {"fullwidth letters are not the word", R"({"TAStatus":{"code":1101,"cause":"ＮＯＮＣＥ"}})", false},
      {"not an object", R"("nonce")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the presence of a rejection is compared here; the code and cause it carries are checked
    // through parse_response in the test above.
    EXPECT_EQ(check_nonce_rejection(reply_body(c.body)).has_value(), c.rejected);
  }
}

// What the text check of a single-order reply settles, and that it settles it as parse_response
// settles the parsed body: the same error, or success with the order record's own text.
TEST(CheckOrderReplyText, SettlesWhatTheTextCanAsTheDocumentWould) {
  struct Case {
    std::string name;
    std::string body;
    std::string expected;  // "document", "failed: <error's debug form>", "passed: <record text or none>"
  };
  // This is a bare member without braces, so that rows can place other members before or after it.
  // Code 0 without erro makes it a success.
  const std::string ok = R"("TAStatus":{"date":"d","time":"t","code":0,"count":1})";
  // A passed record is the exact slice of the reply, inner spaces included, as in { "ordn" : "x1"
  // }. For a repeated key the last value counts, which is also what the JSON parser keeps. Codes
  // 1101 and 1102 are left to the document even when the cause lacks the word, and so are replies
  // that name an operation or hold a batch list.
  const std::vector<Case> cases = {
      {"success with the record", "{" + ok + R"(,"XBFTXORD":{ "ordn" : "x1" }})",
       R"(passed: { "ordn" : "x1" })"},
      {"success without a record", "{" + ok + "}", "passed: none"},
      {"no status", R"({"XBFTXORD":["a",1]})", R"(passed: ["a",1])"},
      {"record given twice: the last", R"({"XBFTXORD":1,"XBFTXORD":2})", "passed: 2"},
      {"failure",
       R"({"TAStatus":{"date":"d","time":"t","code":5,"count":0,"cause":"餘額不足"},"XBFTXORD":{}})",
       R"(failed: ResponseError { err: "餘額不足" })"},
      {"empty erro", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":""}})",
       R"(failed: ResponseError { err: "" })"},
      {"no data in erro",
       R"({"TAStatus":{"date":"d","time":"t","code":3,"count":0,"erro":"-2200","cause":"無"}})",
       R"(failed: NoDataResponse { err: "無" })"},
      {"no data in code", R"({"TAStatus":{"date":"d","time":"t","code":-2200,"count":0}})",
       R"(failed: NoDataResponse { err: "" })"},
      {"status in its array form", R"({"TAStatus":["d","t",5,0,"bad",null]})",
       R"(failed: ResponseError { err: "bad" })"},
      {"nonce codes go by the document",
       R"({"TAStatus":{"date":"d","time":"t","code":1101,"count":0,"cause":"nonce"}})", "document"},
      {"nonce code without the word goes by the document too",
       R"({"TAStatus":{"date":"d","time":"t","code":1102,"count":0,"cause":"x"}})", "document"},
      {"operation named", R"({"TASystem":{"oprn":"SetXBFTXOrd"},)" + ok + "}", "document"},
      {"batch list", R"({"XBFTXORDS":[],)" + ok + "}", "document"},
      {"status that does not read", R"({"TAStatus":{"date":"d","time":"t","code":"0","count":0}})",
       "document"},
      {"not an object", "[1]", "document"},
      {"text after the object", "{" + ok + "} x", "document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = kavro::check_order_reply_text(c.body);
    // This value stays when the outcome holds neither Failed nor Passed, meaning the text alone
    // settled nothing.
    std::string got = "document";
    if (const auto* failed = std::get_if<kavro::OrderReplyText::Failed>(&check.outcome)) {
      got = "failed: " + failed->error.kavro_error()->debug();
    } else if (const auto* passed = std::get_if<kavro::OrderReplyText::Passed>(&check.outcome)) {
      got = "passed: " + (passed->record ? std::string(*passed->record) : std::string("none"));
    }
    EXPECT_EQ(got, c.expected);
    // There is no verdict to compare for these rows, and parsing again could throw: the row with "
    // x" after the object is not valid JSON for Json::parse.
    if (got == "document") continue;
    auto checked = parse_response(Json::parse(c.body));
    // Null here means the outcome was Passed, since undecided rows have already been skipped.
    const auto* failed = std::get_if<kavro::OrderReplyText::Failed>(&check.outcome);
    // This has to stop the test on a mismatch, because the next step reads checked.error(), which
    // exists only when parse_response failed.
    ASSERT_EQ(checked.has_value(), failed == nullptr);
    if (failed != nullptr) {
      // The debug form was matched against the row above; this compares the display form, so both
      // renderings of the error are covered.
      EXPECT_EQ(checked.error().display(), failed->error.display());
    }
  }
}

}  // namespace

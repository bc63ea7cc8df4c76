#include "kavro/reply_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavro::check_nonce_rejection;
using kavro::parse_response;
using Json = nlohmann::json;

namespace {

Json reply_body(std::string_view text) {
  return Json::parse(text);
}

// The outcome of parse_response as one comparable text: "ok" when the body came back unchanged,
// otherwise the held KavroError's debug form.
std::string checked_outcome(std::string_view body_text) {
  Json body = reply_body(body_text);
  auto result = parse_response(body);
  if (result) return *result == body ? "ok" : "changed body";
  auto kavro = result.error().kavro_error();
  return kavro ? kavro->debug() : "not a KavroError: " + result.error().display();
}

TEST(ParseResponse, StatusDecidesSuccessNoDataOrFailure) {
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked_outcome(c.body), c.expected);
  }
}

TEST(CheckNonceRejection, OnlyLoginRepliesWithAnIntegerCodeAndANonceCause) {
  struct Case {
    std::string name;
    std::string body;
    bool rejected;
  };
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
    EXPECT_EQ(check_nonce_rejection(reply_body(c.body)).has_value(), c.rejected);
  }
}

}  // namespace

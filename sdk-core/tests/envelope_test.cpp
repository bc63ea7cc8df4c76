/*
 * Checks which header record decode_headers picks for a JSON value. Each case is parsed and
 * decoded, and the alternative held in the result is turned back into a name for comparison. A
 * reply header is tried before a notice, a notice before a system header, and the plain header
 * last, so a value that fits several goes to the earliest.
 */
#include "kavro/types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavro::decode_headers;
using Json = nlohmann::json;

namespace {

Json parse(std::string_view text) {
  return Json::parse(text);
}

TEST(DecodeHeaders, TriesTheRecordsInOrder) {
  struct Case {
    std::string name;
    std::string header;
    std::string expected;  // "Response", "Notify", "System", "Header" or "none"
  };
  // The plain header accepts even an empty object, so a request id of the wrong type still ends
  // there. A wrong type in Z, _code or _t fits nothing; 9223372036854775808 is one more than the
  // largest i64.
  const std::vector<Case> cases = {
      {"reply header", R"({"_oprn":"X","_requestID":"1","Z":0,"_code":0,"_mesg":"","_time":"t"})",
       "Response"},
      {"reply header whatever else it holds",
       R"({"_requestID":"1","Z":0,"_code":0,"_c":"a","_t":"b","U":"u"})", "Response"},
      {"request id as a number", R"({"_oprn":"X","_requestID":1,"Z":0,"_code":0})", "Header"},
      {"reply header in its array form", R"(["X","1",0,0,null,null,null,null])", "Response"},
      {"notice", R"({"_c":"a","_t":"b.XBFTXORD","U":"u"})", "Notify"},
      {"notice that also holds a system header", R"({"_c":"a","_t":"b","U":"u","Z":0,"_code":0,"_time":"t"})",
       "Notify"},
      {"system header", R"({"_c":"a","_t":"SYS.TAPassport","Z":0,"_code":0,"_time":"t"})", "System"},
      {"empty object", R"({})", "Header"},
      {"Z that does not fit i64", R"({"Z":9223372036854775808})", "none"},
      {"Z with a fraction", R"({"Z":1.5})", "none"},
      {"_code as text", R"({"_code":"0"})", "none"},
      {"_t as number", R"({"_t":5})", "none"},
      {"text", R"("header")", "none"},
      {"number", R"(5)", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto headers = decode_headers(parse(c.header));
    std::string got = "none";
    if (headers) {
      if (std::holds_alternative<kavro::ResponseHeader>(*headers)) got = "Response";
      if (std::holds_alternative<kavro::Header>(*headers)) got = "Header";
      // Notices and system headers sit in a variant of their own inside the outer one, so telling
      // them apart takes a second look.
      if (auto* push = std::get_if<kavro::PushHeaders>(&*headers))
        got = std::holds_alternative<kavro::NotifyHeader>(*push) ? "Notify" : "System";
    } else {
      EXPECT_EQ(headers.error().message, "data did not match any variant of untagged enum Headers");
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace

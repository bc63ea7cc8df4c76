// Event recovery: the request object, the reading of the reply and the mapping into Recover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/kavro_sdk/event_recovery.h"
#include "kavro/models/recover.h"
#include "util/text_form.h"

namespace kavro::models {
namespace {

// Uses EXPECT_TRUE because ASSERT_* can only return from a void function. An EXPECT goes on after
// a failure and `json` is dereferenced regardless, so each body passed in has to be valid JSON,
// even when its shape is wrong for a reply.
std::expected<std::vector<Recover>, GeneralError> read(const std::string& body) {
  auto json = util::parse_json(body);
  EXPECT_TRUE(json.has_value()) << body;
  return recovers_from_reply(*json);
}

// One reply mixes both element forms: objects, where an unknown key such as `extra` is ignored,
// and an array read by position as ptid, comp, domn, mode, subj, count. The first object becomes
// branch_no "1234" (the number comp as text), account "9801", "stock" from domn 1 and "filled"
// from XBFTXFIL. XBFTXORDS and xbftxord are near misses of XBFTXORD, so the subject has to match
// in full and in letter case. The third count is the largest signed 64-bit value and must survive
// unrounded.
TEST(EventRecovery, ElementsMapToRecoverRecords) {
  auto got =
      read(R"({"RECs":{"RECs":[)"
           R"({"ptid":"9801","comp":1234,"domn":1,"mode":0,"subj":"XBFTXFIL","count":3,"extra":true},)"
           R"({"ptid":"9802","comp":6460,"domn":2,"mode":1,"subj":"XBFTXORD","count":0},)"
           R"({"ptid":"9803","comp":1,"domn":3,"mode":1,"subj":"XBFTXORDS","count":9223372036854775807},)"
           R"(["9804",7,1,0,"xbftxord",1])"
           R"(]}})");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  const std::vector<Recover> expected = {
      {"1234", "9801", "stock", "filled", 3},
      {"6460", "9802", "futopt", "order", 0},
      {"1", "9803", "", "", 9223372036854775807},
      {"7", "9804", "stock", "", 1},
  };
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(util::multi_line((*got)[0]),
            "Recover {\n    branch_no: \"1234\",\n    account: \"9801\",\n    account_type: \"stock\",\n"
            "    recover_type: \"filled\",\n    recover_count: 3,\n}");
}

TEST(EventRecovery, ReplyShapes) {
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;  // "list:<n>", or the error's display text (a prefix for reader errors)
  };
  // The cases fall into three groups. An inner array that is present but empty is a success with
  // no records, while an absent or null RECs at either level is the no-data error; the inner key
  // is case-sensitive, so `recs` counts as absent. Once the inner RECs exists, a wrong type, a
  // missing field or a short array is a format error that names the cause. With both ptid and comp
  // missing, the text names ptid.
  const std::vector<Case> cases = {
      {"empty inner list", R"({"RECs":{"RECs":[]}})", "list:0"},
      // The body's RECs given twice does not read: no records, whichever value came last.
      {"RECs twice",
       R"({"RECs":{"RECs":[{"ptid":"1","comp":12,"domn":1,"mode":0,"subj":"s","count":1}]},"RECs":null})",
       "list:0"},
      {"no RECs", R"({"TAStatus":{}})", "查無資料"},
      {"RECs null", R"({"RECs":null})", "查無資料"},
      {"no inner RECs", R"({"RECs":{"recs":[]}})", "查無資料"},
      {"RECs is the array itself", R"({"RECs":[{"ptid":"1"}]})", "查無資料"},
      {"body not readable", R"("text")", "list:0"},
      {"comp as a string",
       R"({"RECs":{"RECs":[{"ptid":"1","comp":"12","domn":1,"mode":0,"subj":"s","count":1}]}})",
       "回傳格式解析失敗: 原因 invalid type: string \"12\""},
      {"mode missing", R"({"RECs":{"RECs":[{"ptid":"1","comp":12,"domn":1,"subj":"s","count":1}]}})",
       "回傳格式解析失敗: 原因 missing field `mode` 請洽所屬營業員"},
      {"count with a fraction",
       R"({"RECs":{"RECs":[{"ptid":"1","comp":12,"domn":1,"mode":0,"subj":"s","count":1.5}]}})",
       "回傳格式解析失敗: 原因 invalid type: floating point"},
      {"inner RECs not an array", R"({"RECs":{"RECs":{"a":1}}})", "回傳格式解析失敗: 原因 invalid type: map"},
      {"element of the wrong kind", R"({"RECs":{"RECs":[5]}})",
       "回傳格式解析失敗: 原因 invalid type: integer `5`, expected struct RecoverInner 請洽所屬營業員"},
      {"array element one short", R"({"RECs":{"RECs":[["1",12,1,0,"s"]]}})",
       "回傳格式解析失敗: 原因 invalid length 5, expected struct RecoverInner with 6 elements"},
      {"account and branch missing", R"({"RECs":{"RECs":[{"domn":1,"mode":0,"subj":"s","count":1}]}})",
       "回傳格式解析失敗: 原因 missing field `ptid` 請洽所屬營業員"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read(c.body);
    if (c.outcome.starts_with("list:")) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      // Dropping the five characters of "list:" leaves the expected count, so "list:0" compares
      // "0" with the list's size.
      EXPECT_EQ(std::to_string(got->size()), c.outcome.substr(5));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().display().starts_with(c.outcome)) << got.error().display();
    }
  }
}

// The login check has to come before any request is built: the connector's request counter still
// stands at 0 afterwards, so no request id was used up by the refused call.
TEST(EventRecovery, NotLoggedInSendsNothing) {
  auto [callback_tx, callback_rx] = make_channel<CallbackMessage>();
  auto [event_tx, event_rx] = make_channel<kavro::SdkEvent>();
  auto connector =
      ws_connector_new("wss://localhost:1/never", std::nullopt, kSdkCallTimeout, callback_tx, event_tx);
  std::atomic<bool> logged_in = false;
  std::timed_mutex connector_mutex;
  auto got = kavro_sdk::recover_event_data(logged_in, connector_mutex, *connector,
                                           models::stock_contract_defaults());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "Not Login Error");
  EXPECT_EQ(connector->shared()->request_id.load(), 0u);
}

}  // namespace
}  // namespace kavro::models

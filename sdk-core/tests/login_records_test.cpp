// The login reply: reading it, turning its account list into the user's accounts (certificate and
// DMA rules) and its permission entries into a permission set.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/models/auth/login_reply.h"
#include "util/json.h"
#include "util/text_form.h"

namespace kavro::models::auth {
namespace {

using util::Json;

// Builds one account record by key, with "N" plus the ptid as its name, so "1234567" is named
// "N1234567". A default chst_25 of 0 and mode of 0 make a record that the conversions keep when
// domn is 1 or 2.
Json account_json(Json comp, std::string ptid, int domn, Json chst_25 = 0, int mode = 0,
                  Json chmm_21 = nullptr, Json chmm_30 = nullptr) {
  Json a = {{"comp", comp}, {"ptid", ptid}, {"domn", domn}, {"mode", mode}, {"name", "N" + ptid}};
  // Null and absent are separate cases for chst_25: a null argument is written into the record,
  // and only a discarded Json value leaves the key out. For chmm_21 and chmm_30 a null argument
  // already means absent.
  if (!chst_25.is_discarded()) a["chst_25"] = chst_25;
  if (!chmm_21.is_null()) a["chmm_21"] = chmm_21;
  if (!chmm_30.is_null()) a["chmm_30"] = chmm_30;
  return a;
}

// The account list sits under the same key twice, an outer section holding an inner list.
// `accounts` is passed through as it is, so a case can also put something that is no list there.
Json reply_with(Json accounts, Json personal = {{"ptid", "A123456789"}}) {
  return {{"XPPPARTYS", {{"XPPPARTYS", std::move(accounts)}}}, {"XPSAUTHN", std::move(personal)}};
}

// Joins branch, account and type, such as "6460-1234567/stock", so a case can state its expected
// accounts and their order in short form. The name is left out and needs a check of its own.
std::vector<std::string> keys_of(const std::vector<Account>& accounts) {
  std::vector<std::string> out;
  for (const auto& a : accounts) out.push_back(a.branch_no + "-" + a.account + "/" + a.account_type);
  return out;
}

// For bodies that must be readable. A failed read is recorded as a test failure, but the caller
// still gets an empty response and runs on; cases that expect a read error call
// read_account_response directly.
AccountResponse read(const Json& body) {
  auto r = read_account_response(body);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : AccountResponse{};
}

TEST(LoginReply, ReadsTheNestedSectionsOfAFullReply) {
  const Json body = {
      {"TAStatus", {{"code", 0}}},
      {"XPSAUTHN",
       {{"ptid", "A123456789"},
        {"aupt", "key-id"},
        {"auec", "請變更密碼"},
        {"lmor", "x//1.2.3.4"},
        {"ausq", 7},
        {"extra", true}}},
      {"XPPPARTYS",
       {{"XPPPARTYS", Json::array({account_json(6460, "1234567", 1), account_json(6460.0, "7654321", 2)})}}},
      {"XPSAZBIZS",
       {{"XPSAZBIZS",
         Json::array(
             {{{"bzdm", 1}, {"bzsd", 1}, {"bzkd", 2}, {"bzsk", 0}, {"bzaz", 1}},
              {{"bzdm", 14}, {"bzsd", 1}, {"bzkd", 1}, {"bzsk", 1}, {"bzno", nullptr}, {"bzaz", 0}}})}}},
  };
  // The unknown key "extra" in the login record does not make the read fail, and a key that is not
  // sent, such as auea, comes out as nullopt.
  const auto reply = read(body);
  EXPECT_EQ(reply.xpsauthn.ptid, "A123456789");
  EXPECT_EQ(reply.xpsauthn.aupt, "key-id");
  EXPECT_EQ(reply.xpsauthn.auec, "請變更密碼");
  EXPECT_EQ(reply.xpsauthn.auea, std::nullopt);
  EXPECT_EQ(reply.xpsauthn.ausq, 7);

  auto accounts = accounts_from_reply(reply);
  ASSERT_TRUE(accounts.has_value());
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0], (Account{"6460", "1234567", "stock", "N1234567"}));
  // The branch number is turned into text without a fraction: 6460 and 6460.0 both give "6460". A
  // domn of 1 gives "stock" and 2 gives "futopt".
  EXPECT_EQ(keys_of(*accounts), (std::vector<std::string>{"6460-1234567/stock", "6460-7654321/futopt"}));

  ASSERT_TRUE(reply.xpsazbizs.has_value());
  const auto granted = permissions_from_xpsazbizs(*reply.xpsazbizs);
  // The first entry (bzdm 1, bzsd 1, bzkd 2, bzsk 0) grants StockTrading and the second (14, 1, 1,
  // 1) grants MarketData. The entries differ in bzaz, 1 and 0, and both still grant; bzno may be
  // null or missing.
  EXPECT_EQ(granted, (PermissionSet{PermissionModule::StockTrading, PermissionModule::MarketData}));
  EXPECT_EQ(permission_set_text(granted), "{StockTrading, MarketData}");
}

// These errors come from the read itself, before any conversion: the login record and the
// permission entries are checked for type and range here. ausq may be left out, as other cases do,
// but an explicit null is an error, and 2147483648 is one more than an i32 can hold.
TEST(LoginReply, ReadErrorsNameTheRecord) {
  struct Case {
    const char* name;
    Json body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not an object", Json("x"), R"(invalid type: string "x", expected struct AccountResponse)"},
      {"no login record", Json::object(), "missing field `XPSAUTHN`"},
      {"login record of the wrong kind",
       {{"XPSAUTHN", 1}},
       "invalid type: integer `1`, expected struct PersonalInfo"},
      {"ausq null", {{"XPSAUTHN", {{"ptid", "A"}, {"ausq", nullptr}}}}, "invalid type: null, expected i32"},
      {"ausq out of range",
       {{"XPSAUTHN", {{"ptid", "A"}, {"ausq", 2147483648LL}}}},
       "invalid value: integer `2147483648`, expected i32"},
      {"permission section of the wrong kind",
       {{"XPSAUTHN", {{"ptid", "A"}}}, {"XPSAZBIZS", 1}},
       "invalid type: integer `1`, expected struct XpsazbizsWrapper"},
      {"permission entry missing a number",
       {{"XPSAUTHN", {{"ptid", "A"}}},
        {"XPSAZBIZS", {{"XPSAZBIZS", {{{"bzdm", 1}, {"bzsd", 1}, {"bzkd", 2}, {"bzaz", 0}}}}}}},
       "missing field `bzsk`"},
      {"permission entry with a fraction",
       {{"XPSAUTHN", {{"ptid", "A"}}},
        {"XPSAZBIZS",
         {{"XPSAZBIZS", {{{"bzdm", 1.5}, {"bzsd", 1}, {"bzkd", 2}, {"bzsk", 0}, {"bzaz", 0}}}}}}},
       "invalid type: floating point `1.5`, expected i32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_account_response(c.body);
    ASSERT_FALSE(r.has_value());
    // The whole message is compared, so a change in the wording or in the quoting of the offending
    // value fails the case.
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(LoginReply, AbsentOrNullSectionsAndArrayForm) {
  // The login record may also come as an array, read by position: ptid is the first element, auec
  // the third and lmor the fifth. A null section counts as absent, not as an error.
  const auto reply = read({{"XPSAUTHN", Json::array({"A1", nullptr, "n1", nullptr, "a//b", 3})},
                           {"XPPPARTYS", nullptr},
                           {"XPSAZBIZS", nullptr}});
  EXPECT_EQ(reply.xpsauthn.ptid, "A1");
  EXPECT_EQ(reply.xpsauthn.auec, "n1");
  EXPECT_EQ(reply.xpsauthn.lmor, "a//b");
  EXPECT_FALSE(reply.xppartys.has_value());
  EXPECT_FALSE(reply.xpsazbizs.has_value());
  // The array form needs its later elements even though the object form is accepted with ptid
  // alone.
  EXPECT_FALSE(read_account_response({{"XPSAUTHN", Json::array({"A1"})}}).has_value()) << "array too short";
}

// A record is kept when chst_25 is present and exactly 0, mode is below the limit and domn is 1 or
// 2. In the first case b, c and d fail on chst_25 (absent, null, 1), e on mode 10000 and f on domn
// 3, while g passes with mode 9999. An empty list succeeds with no accounts, but a missing section
// or inner list is an error.
TEST(LoginReply, CertificateAccountsKeepOnlyUsableRecords) {
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> kept;  // empty with `error` set: the conversion fails
    std::string error;
  };
  const Json absent = Json(Json::value_t::discarded);
  const std::vector<Case> cases = {
      {"keep rule",
       reply_with(Json::array({account_json(1, "a", 1), account_json(1, "b", 1, absent),
                               account_json(1, "c", 1, nullptr), account_json(1, "d", 1, 1),
                               account_json(1, "e", 2, 0, 10000), account_json(1, "f", 3),
                               account_json(1, "g", 2, 0, 9999)})),
       {"1-a/stock", "1-g/futopt"},
       ""},
      {"empty list", reply_with(Json::array()), {}, ""},
      {"no account section", {{"XPSAUTHN", {{"ptid", "A"}}}}, {}, "查無資料"},
      {"section without its inner list",
       {{"XPPPARTYS", {{"other", 1}}}, {"XPSAUTHN", {{"ptid", "A"}}}},
       {},
       "查無資料"},
      {"section that is a list",
       {{"XPPPARTYS", Json::array()}, {"XPSAUTHN", {{"ptid", "A"}}}},
       {},
       "查無資料"},
      {"inner list that is no list",
       reply_with(Json::object()),
       {},
       "invalid type: map, expected a sequence"},
      {"branch as text",
       reply_with(Json::array({account_json(1, "a", 1), account_json("6460", "b", 1)})),
       {},
       R"(invalid type: string "6460", expected f64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The read must succeed even for a malformed account section, since that section is only
    // examined when it is converted. The errors expected below therefore come from
    // accounts_from_reply.
    auto accounts = accounts_from_reply(read(c.body));
    if (c.error.empty()) {
      ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
      EXPECT_EQ(keys_of(*accounts), c.kept);
    } else {
      ASSERT_FALSE(accounts.has_value());
      // Only part of the display text is matched, because the display may put its own words around
      // the message.
      EXPECT_NE(accounts.error().display().find(c.error), std::string::npos) << accounts.error().display();
    }
  }
  // The parse error of a record carries no call id.
  auto bad = accounts_from_reply(read(reply_with(Json::array({account_json(true, "a", 1)}))));
  ASSERT_FALSE(bad.has_value());
  // get_if gives null when the error is of another kind, so the pointer is asserted before it is
  // used.
  const auto* parse = bad.error().get_if<KavroError::ResponseParseError>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->call_id, std::nullopt);
}

TEST(LoginReply, AccountRecordsByKeyOrPosition) {
  // By position: comp, ptid, domn, mode, chmm_21, chmm_30, chst_25, name.
  auto accounts = dma_accounts_from_reply(
      read(reply_with(Json::array({Json::array({6460, "26", 2, 0, nullptr, "10.0.0.1", 0, "王小明"}),
                                   account_json(7, "b", 1, 0, 0, "10.0.0.1")}),
                      {{"ptid", "A"}, {"lmor", "x//10.0.0.1"}})));
  ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
  EXPECT_EQ(*accounts, (std::vector<Account>{{"6460", "26", "futopt", "王小明"}, {"7", "b", "stock", "Nb"}}));

  struct Case {
    const char* name;
    Json record;
    std::string message;
  };
  // With several fields missing, the error names comp first. A chst_25 of the wrong type is an
  // error, whereas a null or absent one merely drops the record.
  const std::vector<Case> cases = {
      {"not a record", Json(5), "invalid type: integer `5`, expected struct AccountInner"},
      {"array one short", Json::array({1, "a", 1, 0, nullptr, nullptr, 0}),
       "invalid length 7, expected struct AccountInner with 8 elements"},
      {"no name", Json{{"comp", 1}, {"ptid", "a"}, {"domn", 1}, {"mode", 0}}, "missing field `name`"},
      {"branch and account missing", Json{{"domn", 1}, {"mode", 0}, {"name", "n"}}, "missing field `comp`"},
      {"status of the wrong kind",
       Json{{"comp", 1}, {"ptid", "a"}, {"domn", 1}, {"mode", 0}, {"chst_25", "0"}, {"name", "n"}},
       R"(invalid type: string "0", expected i32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good record goes first to show that one malformed record fails the whole conversion
    // instead of being skipped.
    auto got = accounts_from_reply(read(reply_with(Json::array({account_json(1, "ok", 1), c.record}))));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), KavroError::response_parse_error(c.message).display());
  }
}

TEST(LoginReply, DmaAccountsMatchTheLoginAddress) {
  const std::string kNoTrade = KavroError(KavroError::NoTradeAccountError{}).display();
  const std::string kNoDmaIp = KavroError(KavroError::NoDmaIpError{}).display();
  const Json absent = Json(Json::value_t::discarded);
  struct Case {
    const char* name;
    Json lmor;  // null: absent
    Json accounts;
    std::vector<std::string> kept;
    std::string display;  // the failure's display text
  };
  // The failure tells how far the selection got: no address in lmor, no usable record at all, or
  // usable records of which none matches. Unlike the certificate conversion, an empty list is an
  // error here. An empty address equals a registered "" but not an absent one, so "x//" keeps only
  // record b.
  const std::vector<Case> cases = {
      {"first or second address matches",
       "tcp://10.0.0.1",
       Json::array({account_json(1, "a", 1, 0, 0, "10.0.0.1"),
                    account_json(1, "b", 2, 0, 0, "9.9.9.9", "10.0.0.1"),
                    account_json(1, "c", 1, 0, 0, "9.9.9.9"), account_json(1, "d", 1, 1, 0, "10.0.0.1")}),
       {"1-a/stock", "1-b/futopt"},
       ""},
      {"text after the last separator",
       "a//b//10.0.0.2",
       Json::array({account_json(1, "a", 1, 0, 0, "10.0.0.2")}),
       {"1-a/stock"},
       ""},
      {"empty address matches only an empty registration",
       "x//",
       Json::array({account_json(1, "a", 1, 0, 0, "10.0.0.1"), account_json(1, "b", 1, 0, 0, nullptr, "")}),
       {"1-b/stock"},
       ""},
      {"no lmor",
       nullptr,
       Json::array({account_json(1, "a", 1, 0, 0, "x")}),
       {},
       "Login Error, 您的登入IP不符，請聯絡營業員"},
      {"no separator",
       "10.0.0.1",
       Json::array({account_json(1, "a", 1, 0, 0, "10.0.0.1")}),
       {},
       "Login Error, 您的登入IP不符，請聯絡營業員"},
      {"empty list", "x//1", Json::array(), {}, kNoTrade},
      {"nothing usable", "x//1", Json::array({account_json(1, "a", 1, absent, 0, "1")}), {}, kNoTrade},
      {"usable but no match", "x//1", Json::array({account_json(1, "a", 1, 0, 0, "2")}), {}, kNoDmaIp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json personal = {{"ptid", "A"}};
    // A null in the table leaves the key out of the login record altogether.
    if (!c.lmor.is_null()) personal["lmor"] = c.lmor;
    auto accounts = dma_accounts_from_reply(read(reply_with(c.accounts, personal)));
    if (c.display.empty()) {
      ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
      EXPECT_EQ(keys_of(*accounts), c.kept);
    } else {
      ASSERT_FALSE(accounts.has_value());
      EXPECT_EQ(accounts.error().display(), c.display);
    }
  }
}

// The four numbers of an entry decide the grant together: {1, 1, 2, 0} gives StockTrading, but {1,
// 1, 2, 1} gives nothing. Two entries for the same module yield it once, and an entry that fits no
// rule is ignored without an error.
TEST(LoginReply, PermissionGrants) {
  struct Case {
    std::vector<std::array<int, 4>> entries;
    PermissionSet granted;
  };
  using enum PermissionModule;
  const std::vector<Case> cases = {
      {{{1, 0, 0, 0}}, {StockAccounting}},
      {{{1, 1, 2, 0}}, {StockTrading}},
      {{{2, 0, 0, 0}}, {FutoptAccounting}},
      {{{2, 1, 2, 0}}, {FutoptTrading}},
      {{{14, 1, 1, 1}, {14, 1, 2, 1}}, {MarketData}},
      {{{1, 1, 2, 1}, {14, 1, 3, 1}, {3, 0, 0, 0}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    XpsazbizsWrapper wrapper;
    // The four numbers fill the entry in the order bzdm, bzsd, bzkd, bzsk; the last two fields
    // stay fixed because no case here varies them.
    for (const auto& e : c.entries) wrapper.entries.push_back({e[0], e[1], e[2], e[3], std::nullopt, 0});
    SCOPED_TRACE(permission_set_text(c.granted));
    EXPECT_EQ(permissions_from_xpsazbizs(wrapper), c.granted);
  }
}

// Pins the exact one-line text, including field order, spacing and quotes. Chinese characters
// appear as they are, not as escapes.
TEST(LoginReply, AccountTextForms) {
  const Account account{"6460", "1234567", "stock", "王小明"};
  EXPECT_EQ(util::single_line(account),
            R"(Account { branch_no: "6460", account: "1234567", account_type: "stock", name: "王小明" })");
  EXPECT_EQ(util::single_line(AccountRes{"6460", "1234567"}),
            R"(AccountRes { branch_no: "6460", account: "1234567" })");
}

}  // namespace
}  // namespace kavro::models::auth

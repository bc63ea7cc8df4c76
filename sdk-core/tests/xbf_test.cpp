// Cash and stock reservations and stock transfers: their request frames byte for byte, the
// reading of the three reply shapes, and the operations against the fake gateway process (checks
// and refusals before anything is sent, the whole-lot warning, the transfer's target, the entry
// and timing lines).

#include <fake_gateway.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/xbf.h"
#include "kavro/methods/xbf.h"
#include "kavro/models/stock/xbf_records.h"
#include "logged_in_sdk.h"
#include "logging/log.h"
#include "test_accounts.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using models::auth::Account;
using util::Json;
using namespace std::chrono_literals;
namespace ops = kavro_sdk::stock;
namespace records = models::stock;

using testing::account_frame;
using testing::kFutoptAccount;
using testing::kStockAccount;

// Wraps a reader's message in the full text that display() gives for an unreadable reply.
// Comparisons are against the whole string, so changing the wording or spacing around the reason
// breaks each case that expects a parse error, here and in the operation tests.
std::string parse_error(std::string_view reader_message) {
  return fmt::format("回傳格式解析失敗: 原因 {} 請洽所屬營業員", reader_message);
}

// ---- request frames

TEST(XbfRequests, FramesByteForByte) {
  // A frame is two JSON objects back to back with nothing between them: this head, then the
  // parameters. The two heads differ in _oprn alone, one for applications and one for queries.
  constexpr const char* kApply = R"({"_intf":"ICPXBF","_oprn":"VetXBFTXORD","_requestID":"7"})";
  constexpr const char* kQuery = R"({"_intf":"ICPXBF","_oprn":"LetXBFTXORD","_requestID":"7"})";
  // params holds the second JSON object alone; the loop below puts the matching head in front of
  // it.
  struct Case {
    const char* name;
    std::string frame;
    std::string params;
  };
  // One pair of verbs serves three kinds of business, told apart by _form: 100 for cash, 110 for
  // stock reservations, 120 for transfers. Amounts and share counts travel as text, so 50000
  // becomes "50000", while _json stays a number. _oxtz also varies by query: "120" for the summary
  // and the transferable stocks, "0" for past transfers, and no key at all for reserved stocks.
  // lino is written for the two reservations but not for a transfer.
  const std::vector<Case> cases = {
      {"reserve cash",
       account_frame(methods::kXbfApplyRequest, kStockAccount, methods::new_reserve_cash_request(50000)),
       R"({"_form":"100","_json":1,"clerk":"32800","comp":"6460","domn":"1","lino":"100","sbdm":"0","sett":"26",)"
       R"("symb":"TWD","txsh":"50000"})"},
      {"reservation summary",
       account_frame(methods::kXbfQueryRequest, kStockAccount, methods::new_reserve_cash_query_request()),
       R"({"_form":"100","_json":1,"_oxtz":"120","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26"})"},
      {"reserve stock",
       account_frame(methods::kXbfApplyRequest, kStockAccount,
                     methods::new_reserve_stock_request("2330", 1500)),
       R"({"_form":"110","_json":1,"clerk":"32800","comp":"6460","domn":"1","lino":"100","sbdm":"0","sett":"26",)"
       R"("symb":"2330","txsh":"1500"})"},
      {"reserved stocks",
       account_frame(methods::kXbfQueryRequest, kStockAccount, methods::new_reserved_stocks_request()),
       R"({"_form":"110","_json":1,"clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26"})"},
      {"transferable stocks",
       account_frame(methods::kXbfQueryRequest, kStockAccount, methods::new_transfer_inventory_request()),
       R"({"_form":"120","_json":1,"_oxtz":"120","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26"})"},
      // An empty text is still written.
      {"transfer stock",
       account_frame(methods::kXbfApplyRequest, kStockAccount,
                     methods::new_transfer_stock_request("6461", "", "2330", 1)),
       R"({"_form":"120","_json":1,"clerk":"32800","comp":"6460","domn":"1","op_a":"","op_b":"6461","sbdm":"0",)"
       R"("sett":"26","symb":"2330","txsh":"1"})"},
      {"transfers, no filter",
       account_frame(methods::kXbfQueryRequest, kStockAccount,
                     methods::new_transfer_query_request(std::nullopt, std::nullopt, std::nullopt)),
       R"({"_form":"120","_json":1,"_oxtz":"0","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26"})"},
      {"transfers, start date only",
       account_frame(methods::kXbfQueryRequest, kStockAccount,
                     methods::new_transfer_query_request("2024/01/01", std::nullopt, std::nullopt)),
       R"({"_form":"120","_json":1,"_oxtz":"0","clerk":"32800","comp":"6460","date":"2024/01/01","domn":"1",)"
       R"("sbdm":"0","sett":"26"})"},
      // Dates as written, in any order; an empty text is a filter too.
      {"transfers, all filters",
       account_frame(methods::kXbfQueryRequest, kStockAccount,
                     methods::new_transfer_query_request("2024/02/01", "20240131", "")),
       R"({"_form":"120","_json":1,"_oxtz":"0","clerk":"32800","comp":"6460","date":"2024/02/01","domn":"1",)"
       R"("rtdt":"20240131","sbdm":"0","sett":"26","symb":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected head is picked from the start of the frame itself. A frame that begins with
    // neither head is compared with the query one and fails there.
    const bool apply = c.frame.starts_with(kApply);
    // The whole text is compared, so key order and the absence of spaces count as much as the
    // values.
    EXPECT_EQ(c.frame, (apply ? kApply : kQuery) + c.params);
  }
}

// ---- reply reading

Json under_root(Json value) {
  // A single record or summary sits directly under this key. A list sits one level deeper under
  // the same key again, which is why the list cases pass an object that itself holds XBFTXORDS.
  return Json{{"XBFTXORDS", std::move(value)}};
}

// Builds a complete record and then applies the overrides, so each case names just the keys it
// changes. comp is a number where the other identifiers are text, and erms matches no field of the
// record, which shows that unknown keys are passed over.
Json cash_record(Json fields = Json::object()) {
  Json out = {{"txse", "A01"}, {"txdt", "20250102"}, {"txtm", "093001"}, {"comp", 6460},     {"sett", "26"},
              {"symb", "TWD"}, {"txsh", 50000},      {"txst", 90},       {"erms", "ignored"}};
  for (auto& [k, v] : fields.items()) {
    // The marker text stands for removing the key. Null can't serve for that, because a null value
    // is a case of its own with a different outcome.
    if (v.is_string() && v == "<absent>") {
      // Erases from the copy being built, not from the object being iterated, so the loop stays
      // valid.
      out.erase(k);
    } else {
      out[k] = v;
    }
  }
  return out;
}

// Turns success and failure into one string, so a table needs a single expected column. The
// "error: " prefix keeps a failure from being mistaken for a record's text.
template <typename T>
std::string show(const std::expected<T, KavroError>& read) {
  return read ? util::single_line(*read) : "error: " + read.error().display();
}

// Covers the readers that return one record. A missing key may take a default, but a key that is
// present must have the right type; no conversion is attempted between text and number or between
// fraction and integer.
TEST(XbfReply, SingleRecords) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // The number 6460 in comp comes out as the text "6460" in branch_no, and erms leaves no trace.
  const std::string full =
      "ReserveCashRecord { seq_no: \"A01\", date: \"20250102\", time: \"093001\", branch_no: \"6460\", "
      "account: "
      "\"26\", currency: \"TWD\", amount: 50000, status: 90 }";
  // comp and sett are the required keys; the others default to empty text or 0. 1000.0 is refused
  // just like 1000.5, because the number's written form decides and not its value. 2147483648 is
  // one more than the largest 32-bit signed integer. A record may also be an array in field order:
  // five elements reach the account and the last three default, four stop short of it and fail,
  // and nine exceed the eight fields. A null under the root is a type error, whereas a missing
  // root means no data.
  const std::vector<Case> cases = {
      {"status 90 passes through", under_root(cash_record()), full},
      {"missing defaults",
       under_root(cash_record({{"txse", "<absent>"},
                               {"txdt", "<absent>"},
                               {"txtm", "<absent>"},
                               {"symb", "<absent>"},
                               {"txsh", "<absent>"},
                               {"txst", "<absent>"}})),
       "ReserveCashRecord { seq_no: \"\", date: \"\", time: \"\", branch_no: \"6460\", account: \"26\", "
       "currency: \"\", amount: 0, status: 0 }"},
      {"comp as text", under_root(cash_record({{"comp", "6460"}})),
       "error: " + parse_error("invalid type: string \"6460\", expected f64")},
      {"fractional amount", under_root(cash_record({{"txsh", 1000.5}})),
       "error: " + parse_error("invalid type: floating point `1000.5`, expected i64")},
      {"whole amount written as a fraction", under_root(cash_record({{"txsh", 1000.0}})),
       "error: " + parse_error("invalid type: floating point `1000.0`, expected i64")},
      {"null seq_no: defaults are for missing keys only", under_root(cash_record({{"txse", nullptr}})),
       "error: " + parse_error("invalid type: null, expected a string")},
      {"status beyond 32 bits", under_root(cash_record({{"txst", 2147483648LL}})),
       "error: " + parse_error("invalid value: integer `2147483648`, expected i32")},
      {"account missing", under_root(cash_record({{"sett", "<absent>"}})),
       "error: " + parse_error("missing field `sett`")},
      {"positional, trailing defaults", under_root(Json::array({"A01", "20250102", "093001", 6460, "26"})),
       "ReserveCashRecord { seq_no: \"A01\", date: \"20250102\", time: \"093001\", branch_no: \"6460\", "
       "account: \"26\", currency: \"\", amount: 0, status: 0 }"},
      {"positional, required element missing", under_root(Json::array({"A01", "20250102", "093001", 6460})),
       "error: " + parse_error("invalid length 4, expected struct ReserveCashRecord with 8 elements")},
      {"positional, too long", under_root(Json::array({"", "", "", 1, "26", "TWD", 1, 10, 0})),
       "error: " + parse_error("invalid length 9, expected fewer elements in array")},
      {"record null", under_root(nullptr),
       "error: " + parse_error("invalid type: null, expected struct ReserveCashRecord")},
      {"no record", Json{{"TAStatus", {{"code", 0}}}}, "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading and display are checked in one comparison, so a change to the single-line form fails
    // these cases even when the values are right.
    EXPECT_EQ(show(records::reserve_cash_record_from_reply(c.reply)), c.expected);
  }

  // The other two single records: the stock number is the one required key.
  EXPECT_EQ(show(records::reserve_stock_record_from_reply(under_root({{"symb", "2330"}, {"txsh", 1500}}))),
            "ReserveStockRecord { seq_no: \"\", stock_no: \"2330\", reserved_share: 1500 }");
  // quantity is read from txsh, the same key that gives reserved_share in a stock reservation and
  // amount in a cash one.
  EXPECT_EQ(show(records::transfer_record_from_reply(under_root({{"symb", "2330"}, {"txsh", 2000}}))),
            "TransferRecord { seq_no: \"\", date: \"\", time: \"\", stock_no: \"2330\", quantity: 2000, "
            "target_branch_no: \"\", target_account: \"\", status: 0 }");
  // The target branch is present here, so the failure can come from the missing stock number
  // alone.
  EXPECT_EQ(show(records::transfer_record_from_reply(under_root({{"txsh", 2000}, {"op_b", "6461"}}))),
            "error: " + parse_error("missing field `symb`"));
  // An empty object has no root key, so the result is the no-data error and not a complaint about
  // symb.
  EXPECT_EQ(show(records::reserve_stock_record_from_reply(Json::object())), "error: 查無資料");
}

// The list reader is lenient about the container and strict about the elements. A missing or oddly
// typed list reads as empty, but one bad element turns the whole result into an error.
TEST(XbfReply, ListShapes) {
  // Shared by several cases and by the transfer inventory below, where the same 3000 in txsh
  // appears as available_share instead of reserved_share.
  const Json item = {{"symb", "2330"}, {"mark", "TAIEX"}, {"txsh", 3000}};
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // the list's single-line form, or "error: " + display
  };
  // A market name the reader doesn't know and a missing market both become Unsupported, while a
  // null market is an error. The market may also be written as an object with one key, as in the
  // TAIEMG case. An array directly under the root gives an empty list here, although the
  // single-record readers take such an array as a positional record.
  const std::vector<Case> cases = {
      {"array in reply order",
       under_root({{"XBFTXORDS", Json::array({item,
                                              {{"symb", "6488"}, {"mark", "TAISDAQ"}},
                                              {{"symb", "7777"}, {"mark", "XX"}}})}}),
       "[ReserveStockItem { stock_no: \"2330\", market: Taiex, reserved_share: 3000 }, ReserveStockItem { "
       "stock_no: "
       "\"6488\", market: Taisdaq, reserved_share: 0 }, ReserveStockItem { stock_no: \"7777\", market: "
       "Unsupported, "
       "reserved_share: 0 }]"},
      {"one object is a list of one",
       under_root({{"XBFTXORDS", {{"symb", "2330"}, {"mark", {{"TAIEMG", nullptr}}}}}}),
       "[ReserveStockItem { stock_no: \"2330\", market: Taiemg, reserved_share: 0 }]"},
      {"no market", under_root({{"XBFTXORDS", {{"symb", "2330"}}}}),
       "[ReserveStockItem { stock_no: \"2330\", market: Unsupported, reserved_share: 0 }]"},
      {"positional element", under_root({{"XBFTXORDS", Json::array({Json::array({"2330", "TAIEX"})})}}),
       "[ReserveStockItem { stock_no: \"2330\", market: Taiex, reserved_share: 0 }]"},
      {"empty array", under_root({{"XBFTXORDS", Json::array()}}), "[]"},
      {"member null", under_root({{"XBFTXORDS", nullptr}}), "[]"},
      {"member a text", under_root({{"XBFTXORDS", "none"}}), "[]"},
      {"no member", under_root(Json::object()), "[]"},
      {"root an array", under_root(Json::array({item})), "[]"},
      {"no root", Json::object(), "[]"},
      {"null market fails the whole list",
       under_root({{"XBFTXORDS", Json::array({item, {{"symb", "1"}, {"mark", nullptr}}})}}),
       "error: " + parse_error("invalid type: null, expected string or map")},
      {"bad second element: no partial list",
       under_root({{"XBFTXORDS", Json::array({item, {{"mark", "TAIEX"}}})}}),
       "error: " + parse_error("missing field `symb`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(records::reserve_stock_items_from_reply(c.reply)), c.expected);
  }

  // The transfer lists read the same shapes.
  EXPECT_EQ(show(records::transfer_inventory_items_from_reply(under_root({{"XBFTXORDS", item}}))),
            "[TransferInventoryItem { stock_no: \"2330\", market: Taiex, available_share: 3000 }]");
  // op_b is the target branch and op_a the target account. The two values differ, so swapping the
  // fields would show.
  EXPECT_EQ(show(records::transfer_records_from_reply(under_root(
                {{"XBFTXORDS", {{"symb", "2330"}, {"op_b", "6461"}, {"op_a", "98765"}, {"txst", 10}}}}))),
            "[TransferRecord { seq_no: \"\", date: \"\", time: \"\", stock_no: \"2330\", quantity: 0, "
            "target_branch_no: \"6461\", target_account: \"98765\", status: 10 }]");
  // The first element is valid, yet the result is an error: 1.5 shares in the second one discards
  // both.
  EXPECT_EQ(show(records::transfer_records_from_reply(under_root(
                {{"XBFTXORDS", Json::array({{{"symb", "2330"}}, {{"symb", "2330"}, {"txsh", 1.5}}})}}))),
            "error: " + parse_error("invalid type: floating point `1.5`, expected i64"));
}

// A summary is read from the root object itself. Detail nodes beside its fields don't change the
// result; they add one warning, however many of them there are.
TEST(XbfReply, SummaryIgnoresDetailsWithOneWarning) {
  // The three amounts differ, so a mix-up between txsh (reserved), txks (returned) and txxs
  // (ordered) would be visible in the text.
  const Json summary = {{"comp", 6460}, {"sett", "26"}, {"symb", "TWD"},
                        {"txsh", 300},  {"txks", 200},  {"txxs", 100}};
  const std::string read =
      "ReserveCashSummary { branch_no: \"6460\", account: \"26\", currency: \"TWD\", reserved_amount: 300, "
      "returned_amount: 200, ordered_amount: 100 }";
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
    std::size_t warnings;
  };
  Json with_both = summary;
  with_both["XBFTXORDS"] = Json::array({{{"symb", 1}}});  // never read, so never checked
  // The second detail node uses the singular key and holds an object. With the list above it this
  // makes two nodes, and the expected count is still 1.
  with_both["XBFTXORD"] = {{"x", 1}};
  // An empty list is enough to cause the warning: presence of the key counts, not its content.
  Json with_list = summary;
  with_list["XBFTXORDS"] = Json::array();
  // The positional form needs just the branch and the account; the currency defaults to empty text
  // and the amounts to 0.
  const std::vector<Case> cases = {
      {"summary only", under_root(summary), read, 0},
      {"detail list", under_root(with_list), read, 1},
      {"both detail nodes: one warning", under_root(with_both), read, 1},
      {"positional", under_root(Json::array({6460, "26"})),
       "ReserveCashSummary { branch_no: \"6460\", account: \"26\", currency: \"\", reserved_amount: 0, "
       "returned_amount: 0, ordered_amount: 0 }",
       0},
      {"no root", Json::object(), "error: 查無資料", 0},
      {"comp missing", under_root({{"sett", "26"}}), "error: " + parse_error("missing field `comp`"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so warnings from an earlier case can't add to this count.
    log::ScopedCapture capture;
    EXPECT_EQ(show(records::reserve_cash_summary_from_reply(c.reply)), c.expected);
    std::size_t warnings = 0;
    for (const auto& line : capture.sink().lines()) {
      // Level, target and message must all match. Other lines that happen to be logged meanwhile
      // are not counted.
      if (line.level == log::Level::Warn && line.target == "client" &&
          line.message == records::kReserveDetailIgnoredWarning) {
        ++warnings;
      }
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Fixes the multi-line form: four spaces of indent, a comma after the last field too, and the
// market without quotes.
TEST(XbfReply, TextForm) {
  // The stock number ends in a quotation mark on purpose, to show that the text form escapes it.
  auto items = records::reserve_stock_items_from_reply(
      under_root({{"XBFTXORDS", {{"symb", "2330\""}, {"mark", "TAIEX"}, {"txsh", 3000}}}}));
  // Stops the test here on a failed read, since the next step dereferences the result.
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(
      util::multi_line(items->at(0)),
      "ReserveStockItem {\n    stock_no: \"2330\\\"\",\n    market: Taiex,\n    reserved_share: 3000,\n}");
}

// ---- the operations against the fake gateway

class XbfOperationTest : public testing::LoggedInSdkTest {
 protected:
  // An empty status object counts as success, so the operation goes on to read the body. The reply
  // has to be set up before the operation under test runs.
  static void reply_ok(std::string_view oprn, Json body) {
    gw().reply(oprn, {{"status", Json::object()}, {"body", std::move(body)}}, 1);
  }

  // Keeps the lines written to the "client" target, in order. The tests index into this list and
  // check its exact length, so an extra client line in an operation breaks them.
  std::vector<log::CaptureSink::Line> client_lines() {
    std::vector<log::CaptureSink::Line> out;
    for (auto& line : capture_.sink().lines()) {
      if (line.target == "client") out.push_back(std::move(line));
    }
    return out;
  }
};

// Every application and query, each with its refusals: the account and permission checks come
// first, then the operation's own argument check; a refusal sends nothing and writes no timing line.
TEST_F(XbfOperationTest, ChecksComeFirstAndARefusalSendsNothing) {
  using Op = std::function<std::expected<void, GeneralError>(kavro_sdk::KavroSdk&, const Account&)>;
  // The operations return different value types. Dropping the value and keeping the error gives
  // them one signature, so they fit in the same table.
  const auto discard = [](auto result) -> std::expected<void, GeneralError> {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
  };
  // The applications take a StateChangingCall carrying their name; the two queries further down
  // take none.
  const Op reserve_cash_0 = [&](auto& sdk, const Account& a) {
    return discard(ops::reserve_cash(sdk, a, 0, kavro::methods::StateChangingCall("Stock.reserve_cash")));
  };
  const Op reserve_cash_neg = [&](auto& sdk, const Account& a) {
    return discard(ops::reserve_cash(sdk, a, -5, kavro::methods::StateChangingCall("Stock.reserve_cash")));
  };
  const Op reserve_stock_neg = [&](auto& sdk, const Account& a) {
    return discard(
        ops::reserve_stock(sdk, a, "2330", -1000, kavro::methods::StateChangingCall("Stock.reserve_stock")));
  };
  const Op transfer_0 = [&](auto& sdk, const Account& a) {
    return discard(ops::transfer_stock(sdk, a, "6461", "98765", "2330", 0,
                                       kavro::methods::StateChangingCall("Stock.transfer_stock")));
  };
  const Op query_reserves = [&](auto& sdk, const Account& a) { return discard(ops::query_reserves(sdk, a)); };
  const Op query_transfers = [&](auto& sdk, const Account& a) {
    return discard(ops::query_transfers(sdk, a, std::nullopt, std::nullopt, std::nullopt));
  };
  // Replaces the permissions with stock trading alone, which is not enough for the operations
  // paired with it below. It runs after SetUp, through the case's prepare step.
  const auto no_accounting = [](kavro_sdk::KavroSdk& sdk) {
    sdk.set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading});
  };
  struct Case {
    const char* name;
    Op op;
    std::function<void(kavro_sdk::KavroSdk&)> prepare;
    Account account;
    std::string expected;
  };
  const auto none = [](kavro_sdk::KavroSdk&) {};
  // The branch matches the known stock account but the account number does not. The refusal has
  // the same text as for an account of the wrong kind.
  const Account unknown{"6460", "99", "stock", ""};
  // Several rows carry two faults at once to pin the order of the checks. An amount of -5 alone
  // gives the amount message, but with the unknown account it gives the account message; an amount
  // of 0 likewise gives way to a missing permission or a logged-out SDK.
  const std::vector<Case> cases = {
      {"amount 0", reserve_cash_0, none, kStockAccount, "預繳金額必須大於 0，收到 0"},
      {"negative amount", reserve_cash_neg, none, kStockAccount, "預繳金額必須大於 0，收到 -5"},
      {"negative amount, unknown account", reserve_cash_neg, none, unknown, "帳號類別錯誤"},
      {"amount 0, futopt account", reserve_cash_0, none, kFutoptAccount, "帳號類別錯誤"},
      {"amount 0, without permission", reserve_cash_0, no_accounting, kStockAccount,
       "此 API KEY 未授權該功能"},
      {"amount 0, logged out", reserve_cash_0, [](auto& sdk) { sdk.set_logged_in(false); }, kStockAccount,
       "Not Login Error"},
      {"negative quantity", reserve_stock_neg, none, kStockAccount, "圈券股數必須大於 0，收到 -1000"},
      {"transfer of 0", transfer_0, none, kStockAccount, "匯撥股數必須大於 0，收到 0"},
      {"transfer of 0, without permission", transfer_0, no_accounting, kStockAccount,
       "此 API KEY 未授權該功能"},
      {"summary without permission", query_reserves, no_accounting, kStockAccount, "此 API KEY 未授權該功能"},
      {"transfers, futopt account", query_transfers, none, kFutoptAccount, "帳號類別錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the fixture over for each case, because prepare changes the SDK's permissions or
    // login state and the next case must not inherit that.
    TearDown();
    SetUp();
    // Any client lines captured during the restart would otherwise be counted against the
    // operation.
    capture_.sink().clear();
    c.prepare(*sdk_);
    auto result = c.op(*sdk_, c.account);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.expected);
    EXPECT_EQ(client_lines().size(), 1u);  // the entry line alone
    // Both verbs are checked because the table mixes applications and queries.
    EXPECT_TRUE(gw().frames({{"oprn", "VetXBFTXORD"}}).empty());
    EXPECT_TRUE(gw().frames({{"oprn", "LetXBFTXORD"}}).empty());
  }
}

// An odd lot is a warning, not a refusal: the request still goes out with the quantity as given,
// neither rounded nor split.
TEST_F(XbfOperationTest, ReserveStockWarnsOfOddLotsAndSendsThemUnchanged) {
  struct Case {
    std::int64_t quantity;
    bool warned;
  };
  // 1500 leaves 500 over a multiple of 1000 and 1 leaves 1, so both warn; 2000 leaves nothing and
  // doesn't.
  for (const auto& c : std::vector<Case>{{1500, true}, {2000, false}, {1, true}}) {
    SCOPED_TRACE(c.quantity);
    capture_.sink().clear();
    // The fixture is not restarted between these cases, so frames add up. Counting first makes the
    // check below relative: exactly one more frame than before.
    const auto before = gw().frames({{"oprn", "VetXBFTXORD"}}).size();
    reply_ok("VetXBFTXORD", under_root({{"txse", "S1"}, {"symb", "2330"}, {"txsh", c.quantity}}));
    auto record = ops::reserve_stock(*sdk_, kStockAccount, "2330", c.quantity,
                                     kavro::methods::StateChangingCall("Stock.reserve_stock"));
    ASSERT_TRUE(record.has_value()) << record.error().display();
    EXPECT_EQ(record->reserved_share, c.quantity);
    // Waits up to five seconds for the new frame, as the gateway runs in its own process and
    // records it independently of this thread.
    auto frames = gw().wait_frames(static_cast<int>(before) + 1, 5s, {{"oprn", "VetXBFTXORD"}});
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().params["txsh"], std::to_string(c.quantity));
    const auto lines = client_lines();
    const std::string warning = fmt::format(
        "[reserve_stock] quantity={} 非整張（1000 的倍數）；Kavro業務規則是否限整張待 issue #392 #11 確認",
        c.quantity);
    // The order is entry line, optional warning, timing line. This must be an ASSERT, because the
    // indexing below relies on the length.
    ASSERT_EQ(lines.size(), c.warned ? 3u : 2u);
    // The doubled braces are fmt's escape for literal ones; the logged text has single braces.
    EXPECT_EQ(lines[0].message,
              fmt::format("[reserve_stock] account=Account {{ branch_no: \"6460\", account: \"26\", "
                          "account_type: \"stock\", name: \"王小明\" }} stock_no=2330 quantity={} shares",
                          c.quantity));
    if (c.warned) {
      EXPECT_EQ(lines[1].level, log::Level::Warn);
      EXPECT_EQ(lines[1].message, warning);
    }
    // Just the prefix is compared, since the measured time after it varies from run to run.
    EXPECT_TRUE(lines.back().message.starts_with("[reserve_stock]: ")) << lines.back().message;
  }
}

// Follows the target both ways: out in the request as op_b and op_a, and back from the reply into
// the record.
TEST_F(XbfOperationTest, TransferGoesToTheTargetBranchAndAccount) {
  reply_ok("VetXBFTXORD", under_root({{"txse", "T1"},
                                      {"symb", "2330"},
                                      {"txsh", 1500},
                                      {"op_b", "6461"},
                                      {"op_a", "98765"},
                                      {"txst", 10}}));
  auto record = ops::transfer_stock(*sdk_, kStockAccount, "6461", "98765", "2330", 1500,
                                    kavro::methods::StateChangingCall("Stock.transfer_stock"));
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->target_branch_no, "6461");
  EXPECT_EQ(record->target_account, "98765");
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "VetXBFTXORD"}});
  ASSERT_EQ(frames.size(), 1u);
  // The clerk is 32801 here but 32800 in the frame test, so the expected texts of the two can't be
  // shared. Comparing the whole dump also catches an extra or missing parameter.
  EXPECT_EQ(
      frames[0].params.dump(),
      R"({"_form":"120","_json":1,"clerk":"32801","comp":"6460","domn":"1","op_a":"98765","op_b":"6461",)"
      R"("sbdm":"0","sett":"26","symb":"2330","txsh":"1500"})");
  const auto lines = client_lines();
  // 1500 is not a multiple of 1000, so the same quantity would have produced a third line in
  // reserve_stock.
  ASSERT_EQ(lines.size(), 2u);  // no whole-lot warning for a transfer
  // Checks the end of the line alone; the leading " }" closes the account's text, which is left
  // out of the comparison.
  EXPECT_TRUE(lines[0].message.ends_with(" } target=6461/98765 stock_no=2330 quantity=1500 shares"))
      << lines[0].message;
  EXPECT_TRUE(lines[1].message.starts_with("[transfer_stock]: "));
}

TEST_F(XbfOperationTest, QueriesReadTheirRepliesAndLogTheirFilters) {
  reply_ok("LetXBFTXORD", under_root({{"XBFTXORDS", Json::array({{{"symb", "2330"}, {"txsh", 1000}},
                                                                 {{"symb", "2881"}, {"txsh", 2000}}})}}));
  auto all = ops::query_transfers(*sdk_, kStockAccount, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(1).quantity, 2000);

  // A successful reply without the root key gives an empty list. The single-record readers treat
  // the same shape as a no-data error.
  reply_ok("LetXBFTXORD", Json{{"TASystem", Json::object()}});
  // The start date is later than the end date. The operation doesn't compare them and sends both
  // as written.
  auto none = ops::query_transfers(*sdk_, kStockAccount, "2024/01/01", "2023/12/31", "2330");
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_TRUE(none->empty());

  auto frames = gw().wait_frames(2, 5s, {{"oprn", "LetXBFTXORD"}});
  ASSERT_EQ(frames.size(), 2u);
  // A filter that isn't given leaves its key out altogether, rather than sending an empty text or
  // null.
  EXPECT_FALSE(frames[0].params.contains("date") || frames[0].params.contains("rtdt") ||
               frames[0].params.contains("symb"));
  EXPECT_EQ(frames[1].params["date"], "2024/01/01");
  EXPECT_EQ(frames[1].params["rtdt"], "2023/12/31");
  EXPECT_EQ(frames[1].params["_oxtz"], "0");
  const auto lines = client_lines();
  // Two operations with two lines each: the entry lines are at 0 and 2, the timing lines at 1 and
  // 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].message.ends_with(" } start_date=None end_date=None stock_no=None"))
      << lines[0].message;
  EXPECT_TRUE(lines[2].message.ends_with(
      " } start_date=Some(\"2024/01/01\") end_date=Some(\"2023/12/31\") stock_no=Some(\"2330\")"))
      << lines[2].message;
}

// The timing line depends on a successful status, not on a readable body. A body that can't be
// parsed is still timed; an error status or a lost connection is not.
TEST_F(XbfOperationTest, TimingLineOnlyAfterAReply) {
  struct Case {
    const char* name;
    Json action;
    std::string expected;  // the summary's single-line form, or the error's display
    bool timed;
  };
  const Json summary = {{"comp", 6460}, {"sett", "26"}, {"symb", "TWD"}, {"txsh", 300}};
  // With a non-zero status code the status's cause becomes the error text as it stands, without
  // the parse-failure wrapping. The last case holds the reply back and then resets the connection,
  // so the operation ends with a connection error.
  const std::vector<Case> cases = {
      {"summary",
       {{"status", Json::object()}, {"body", under_root(summary)}},
       "ReserveCashSummary { branch_no: \"6460\", account: \"26\", currency: \"TWD\", reserved_amount: 300, "
       "returned_amount: 0, ordered_amount: 0 }",
       true},
      {"no data status",
       {{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無預收"}}}},
       "查無預收",
       false},
      {"error status", {{"status", {{"code", 5}, {"cause", "系統忙碌"}}}}, "系統忙碌", false},
      {"unreadable reply",
       {{"status", Json::object()}, {"body", under_root({{"sett", "26"}})}},
       parse_error("missing field `comp`"),
       true},
      {"connection dropped",
       {{"withhold", true}, {"then", "reset"}},
       "Unable to make method calls because underlying connection is closed",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own session; otherwise a dropped connection would carry over to whatever
    // case came next.
    TearDown();
    SetUp();
    capture_.sink().clear();
    gw().reply("LetXBFTXORD", c.action, 1);
    auto result = ops::query_reserves(*sdk_, kStockAccount);
    // Unlike show(), this adds no "error: " prefix, so the expected column holds the bare error
    // text.
    EXPECT_EQ(result ? util::single_line(*result) : result.error().display(), c.expected);
    const auto lines = client_lines();
    // An untimed case has the entry line alone, so index 1 may be read just when timed is set.
    ASSERT_EQ(lines.size(), c.timed ? 2u : 1u);
    EXPECT_EQ(lines[0].message,
              "[query_reserves] account=Account { branch_no: \"6460\", account: \"26\", "
              "account_type: \"stock\", name: \"王小明\" }");
    if (c.timed) {
      EXPECT_TRUE(lines[1].message.starts_with("[query_reserves]: ")) << lines[1].message;
    }
  }
  const auto frames = gw().frames({{"oprn", "LetXBFTXORD"}});
  // back() on an empty vector is undefined, so the test has to stop here if no query was recorded.
  ASSERT_FALSE(frames.empty());
  // Form "100" with "120" in _oxtz is the pair the frame test expects for the reservation summary;
  // here it is confirmed on the frame the operation really sent.
  EXPECT_EQ(frames.back().params["_form"], "100");
  EXPECT_EQ(frames.back().params["_oxtz"], "120");
}

}  // namespace
}  // namespace kavro

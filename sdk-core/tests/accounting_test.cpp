// The stock accounting queries: their request frames byte for byte, the reading of their replies
// (typical, empty and malformed records), and the query frame against the fake gateway process
// (checks before anything is sent, status replies, entry and timing lines).

#include <fake_gateway.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/inventory.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/kavro_sdk/stock/stock_info.h"
#include "kavro/methods/accounting.h"
#include "kavro/methods/frame.h"
#include "kavro/models/reply_path.h"
#include "logged_in_sdk.h"
#include "logging/log.h"
#include "scoped_env.h"
#include "test_accounts.h"
#include "util/dates.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using models::auth::Account;
using util::Json;
using namespace std::chrono_literals;

using testing::account_frame;
using testing::kFutoptAccount;
using testing::kStockAccount;

// A record that cannot be read in the inventory, unrealized, realized, settlement and maintenance
// replies is reported inside this wrapper. A reply of the wrong outer type shows the reader's
// message bare, and so do the field failures of the bank, stock information and quote readers, so
// a case's expected text also tells at which level the reading stopped.
constexpr const char* kParsePrefix = "回傳格式解析失敗: 原因 ";
constexpr const char* kParseSuffix = " 請洽所屬營業員";

// Joins the pieces into the exact display text. For a missing `fscn` that is the prefix, then
// "missing field `fscn`", then the suffix; the separating spaces belong to the two constants, not
// to the message passed in.
std::string parse_error(std::string_view reader_message) {
  return std::string(kParsePrefix) + std::string(reader_message) + kParseSuffix;
}

// ---- request frames

TEST(AccountingRequests, FramesByteForByte) {
  // A frame is two JSON objects back to back with nothing between them: the first names interface,
  // operation and request id, the second is the body. The keys of both stand in alphabetical
  // order, with those starting in an underscore first, so a key added to a request has to be
  // placed by that order in `expected`.
  struct Case {
    const char* name;
    std::string frame;
    std::string expected;
  };
  // Arguments of the request builders can be followed into the body: the two dates of the realized
  // request become `agld` and `date`, the "5" of the settlement request becomes `peri`, and "1101"
  // becomes `symb`. The adjacent raw literals of one case are joined by the compiler, so the break
  // between header and body is only one of layout.
  const std::vector<Case> cases = {
      {"inventories", account_frame(methods::kInventoriesRequest, kStockAccount, methods::InventoryRequest{}),
       R"({"_intf":"ICPXBF","_oprn":"WktXBFTXAcc","_requestID":"7"})"
       R"({"_json":1,"clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","txcp":"IK1SBB"})"},
      {"bank balance",
       account_frame(methods::kBankRemainRequest, kStockAccount, methods::BankRemainRequest{}),
       R"({"_intf":"ICPXBB","_oprn":"RepXBBASLDR","_requestID":"7"})"
       R"({"_json":1,"asac":"0","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26","txcp":"-"})"},
      // The body's "_oxtp" replaces the common one.
      {"unrealized gains",
       account_frame(methods::kUnrealizedRequest, kStockAccount, methods::UnrealizedProfit{},
                     Oxtp::ModifyPrice),
       R"({"_intf":"ICPXBB","_oprn":"RepXBBASLDR","_requestID":"7"})"
       R"({"_json":1,"_oxtp":"301","asac":"0","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26","txcp":"WTQ"})"},
      {"realized gains",
       account_frame(methods::kRealizedRequest, kStockAccount,
                     methods::new_realized_request("2025/01/02", "2025/01/02")),
       R"({"_intf":"ICPXBB","_oprn":"RepXBBOPLDR","_requestID":"7"})"
       R"({"_json":1,"_oxtp":"301","agld":"2025/01/02","asac":"0","clerk":"32800","comp":"6460","date":"2025/01/02",)"
       R"("domn":"1","peri":"9","sbdm":"0","sett":"26","txcp":"WTQ"})"},
      {"settlements",
       account_frame(methods::kSettlementRequest, kStockAccount, methods::settlement_request_defaults("5")),
       R"({"_intf":"ICPXBB","_oprn":"RepXBBOPLDR","_requestID":"7"})"
       R"({"_json":1,"_oxtp":"300","asac":"0","clerk":"32800","comp":"6460","domn":"1","peri":"5","sbdm":"0","sett":"26"})"},
      {"day-trade information",
       account_frame(methods::kStockInfoRequest, kStockAccount, methods::new_stock_info_request("1101")),
       R"({"_intf":"ICPXBI","_oprn":"RepXBIFSINS","_requestID":"7"})"
       R"({"_json":1,"_mref":"2","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"1101"})"},
  };
  // The check is an EXPECT, so one wrong frame does not hide the others, and the trace names the
  // case that failed. The other tables in these tests run the same way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame, c.expected);
  }
}

// ---- reply reading

TEST(ReplyPath, PointerSteps) {
  // Holds one example of each kind of step: nested objects, an array, an array inside an array
  // element, two keys with characters that a JSON Pointer must escape, and a top-level key made of
  // a digit.
  const Json reply = Json::parse(R"({"a":{"b":[{"c":[1]},{"d/e":2,"f~g":3}]},"0":4})");
  struct Case {
    const char* pointer;
    std::optional<std::string> found;
  };
  // In a JSON Pointer `~1` stands for a slash and `~0` for a tilde, so `/a/b/1/d~1e` finds the key
  // `d/e`. Array steps must be plain indexes within range: `b` has two elements, so 2 is past its
  // end, and "01", "-1" and "x" are refused as indexes. A non-empty pointer must start with a
  // slash, which rules out "a".
  const std::vector<Case> cases = {
      {"", std::string(R"({"0":4,"a":{"b":[{"c":[1]},{"d/e":2,"f~g":3}]}})")},
      {"/a/b/0/c", std::string("[1]")},
      {"/a/b/1/d~1e", std::string("2")},
      {"/a/b/1/f~0g", std::string("3")},
      {"/0", std::string("4")},  // an object key of digits
      {"/a/b/2", std::nullopt},
      {"/a/b/01", std::nullopt},
      {"/a/b/-1", std::nullopt},
      {"/a/b/x", std::nullopt},
      {"/a/b/0/c/0/z", std::nullopt},  // a step into a number
      {"a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    // The result points at the value found, or is null where the path ends early. Found values are
    // compared by their dumped text, which puts keys in order; that is why the whole document is
    // expected with "0" before "a" although it was parsed the other way round.
    const Json* found = models::json_at(reply, c.pointer);
    EXPECT_EQ(found ? std::optional<std::string>(util::dump_json(*found)) : std::nullopt, c.found);
  }
}

// Builds one inventory record with every key the reader needs, plus `note`, which it ignores.
// `fields` then changes single keys, so a case states just what differs from a plain position of
// stock 2330.
Json position(Json fields = Json::object()) {
  Json out = {{"date", "2023/10/16"}, {"ptid", "26"}, {"comp", 6460},
              {"symb", "2330"},       {"fsno", 0},    {"note", "x"}};
  // The two lists run in parallel: `fsda` to `fscm` fill the position's own figures, `fsde` to
  // `fscn` the figures of its odd-lot part. Their order follows the fields of the text form, from
  // lastday_qty to sell_value.
  const char* stock_keys[] = {"fsda", "fsdo", "fsdr", "fsdm", "fsdz", "fsca", "fsco", "fscr", "fscm"};
  const char* odd_keys[] = {"fsde", "fsdb", "fsdv", "fsdn", "fsdw", "fsce", "fscb", "fscv", "fscn"};
  // Gives each figure its own value, so that a reader mixing up two keys shows at once. The own
  // part gets 1000 to 9000 and the odd part 1 to 9; thus `fsda` is 1000, `fscm` is 9000 and `fscn`
  // is 9.
  for (int i = 0; i < 9; ++i) {
    out[stock_keys[i]] = 1000 * (i + 1);
    out[odd_keys[i]] = i + 1;
  }
  for (auto& [k, v] : fields.items()) {
    // A null asks for the key to be left out, which is how the "missing field" cases are made.
    // `fsda` is the exception and keeps the null, so that one case can check how a present null is
    // refused.
    if (v.is_null() && k != "fsda") {
      out.erase(k);
    } else {
      out[k] = v;
    }
  }
  return out;
}

// The reader has to pass three wrappers, the last two with the same key, before it meets the list.
// Passing an object or null for `positions` puts a wrong kind of value at the very place where the
// list is looked for.
Json inventory_reply(Json positions) {
  return {{"XBFTXACC", {{"XBBACCFSS", {{"XBBACCFSS", std::move(positions)}}}}}};
}

// A result summarised in one text: the records' key values, or "error: " + the display text.
template <typename T, typename Show>
std::string summary(const std::expected<T, GeneralError>& result, Show&& show) {
  // Folds both outcomes into one text, so a table can expect a list or a failure through the same
  // comparison. Returning here also keeps `show` from touching the value of a failed result.
  if (!result) return "error: " + result.error().display();
  return show(*result);
}

// Starts with the number of records, so an empty list reads "0:" and cannot be mistaken for an
// error. The last figure adds two odd-lot fields, 1 + 9 = 10 for a plain stock position, and is 0
// once the odd part has been zeroed.
std::string show_inventories(const std::vector<models::stock::Inventory>& list) {
  std::string out = fmt::format("{}:", list.size());
  for (const auto& i : list) {
    out += fmt::format(" {}/{}/{}/{}/{}/{}/{}", i.branch_no, i.account, i.stock_no,
                       util::single_line(i.order_type), i.lastday_qty, i.sell_value,
                       i.odd.lastday_qty + i.odd.sell_value);
  }
  return out;
}

TEST(InventoryReply, Table) {
  struct Case {
    const char* name;
    Json reply;
    // Either "count: branch/account/stock/order type/lastday_qty/sell_value/odd sum" per record,
    // or "error: " with the display text.
    std::string expected;
  };
  // A missing or misplaced list is an empty result here, but one bad record fails the whole reply.
  // Number kinds are strict: 12.0 is refused for an integer though it is whole, 2147483648 is one
  // past the 32-bit maximum and 9223372036854775808 one past the 64-bit one. The large money case
  // adds 1 + 5000000000 for its last figure. Single records are wrapped by Json::array because a
  // brace list of one Json can be taken as a copy of that element rather than a list.
  const std::vector<Case> cases = {
      {"two positions", inventory_reply({position(), position({{"symb", "2881"}, {"fsno", 10}})}),
       "2: 6460/26/2330/Stock/1000/9000/10 6460/26/2881/DayTrade/1000/9000/0"},
      {"margin position: odd lots zeroed", inventory_reply(Json::array({position({{"fsno", 3}})})),
       "1: 6460/26/2330/Margin/1000/9000/0"},
      {"unknown order type: odd lots zeroed", inventory_reply(Json::array({position({{"fsno", 99}})})),
       "1: 6460/26/2330/UnDefined/1000/9000/0"},
      {"no wrapper key", Json{{"TAStatus", {{"code", 0}}}}, "0:"},
      {"wrapper null", Json{{"XBFTXACC", nullptr}}, "0:"},
      {"pointer leads nowhere", Json{{"XBFTXACC", {{"XBBACCFSS", Json::object()}}}}, "0:"},
      {"pointer leads to an object", inventory_reply(position()), "0:"},
      {"empty list", inventory_reply(Json::array()), "0:"},
      {"reply is a list of two", Json::array({1, 2}),
       "error: invalid length 2, expected fewer elements in array"},
      {"reply is a text", Json("x"), "error: invalid type: string \"x\", expected struct InventoryResponse"},
      {"comp as text", inventory_reply(Json::array({position({{"comp", "6460"}})})),
       "error: " + parse_error("invalid type: string \"6460\", expected f64")},
      {"integer as fraction", inventory_reply(Json::array({position({{"fsdz", 12.0}})})),
       "error: " + parse_error("invalid type: floating point `12.0`, expected i32")},
      {"integer as text", inventory_reply(Json::array({position({{"fsdz", "12"}})})),
       "error: " + parse_error("invalid type: string \"12\", expected i32")},
      {"integer out of range", inventory_reply(Json::array({position({{"fsdz", 2147483648LL}})})),
       "error: " + parse_error("invalid value: integer `2147483648`, expected i32")},
      // Money amounts are 64-bit, in both parts; quantities stay 32-bit (above).
      {"money beyond 32 bits",
       inventory_reply(Json::array({position({{"fscm", 3000000000LL}, {"fscn", 5000000000LL}})})),
       "1: 6460/26/2330/Stock/1000/3000000000/5000000001"},
      {"money beyond 64 bits", inventory_reply(Json::array({position({{"fsdm", 9223372036854775808ULL}})})),
       "error: " + parse_error("invalid value: integer `9223372036854775808`, expected i64")},
      {"null integer", inventory_reply(Json::array({position({{"fsda", nullptr}})})),
       "error: " + parse_error("invalid type: null, expected i32")},
      {"odd-lot key missing", inventory_reply(Json::array({position({{"fscn", nullptr}})})),
       "error: " + parse_error("missing field `fscn`")},
      {"own key missing", inventory_reply(Json::array({position({{"ptid", nullptr}})})),
       "error: " + parse_error("missing field `ptid`")},
      {"bad second record: no partial list", inventory_reply({position(), position({{"symb", 2330}})}),
       "error: " + parse_error("invalid type: integer `2330`, expected a string")},
      {"record as array", inventory_reply(Json::array({Json::array({"2023/10/16", "26"})})),
       "error: " + parse_error("invalid type: sequence, expected struct InventoryInner")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader takes the complete reply body, wrappers included, so each case also covers the
    // path down to the list.
    EXPECT_EQ(summary(models::stock::inventories_from_reply(c.reply), show_inventories), c.expected);
  }
}

TEST(InventoryReply, TextForm) {
  // The plain record has order type Stock, so its odd-lot part keeps its figures and the nested
  // block printed below shows 1 to 9 rather than zeros.
  auto list = models::stock::inventories_from_reply(inventory_reply(Json::array({position()})));
  ASSERT_TRUE(list.has_value());
  const std::string text = util::multi_line(list->at(0));
  // Start and end are compared separately, which leaves the figures between lastday_qty and
  // sell_value unchecked. Here `account` comes before `branch_no`, the reverse of UnrealizedData;
  // the numeric `comp` 6460 has become the quoted text "6460".
  EXPECT_TRUE(text.starts_with(
      "Inventory {\n    date: \"2023/10/16\",\n    account: \"26\",\n    branch_no: \"6460\",\n"
      "    stock_no: \"2330\",\n    order_type: Stock,\n    lastday_qty: 1000,\n"))
      << text;
  // The nested struct is indented by four more spaces and closed with a comma, while the outer
  // closing brace has none. The odd figures follow the order of the `odd_keys` list in position().
  EXPECT_TRUE(
      text.ends_with("    sell_value: 9000,\n    odd: InventoryOdd {\n        lastday_qty: 1,\n"
                     "        buy_qty: 2,\n        buy_filled_qty: 3,\n        buy_value: 4,\n"
                     "        today_qty: 5,\n        tradable_qty: 6,\n        sell_qty: 7,\n"
                     "        sell_filled_qty: 8,\n        sell_value: 9,\n    },\n}"))
      << text;
}

// One currency's balance: `dbor` is read as the balance and `dbpr` as the available balance.
// Unlike position(), a null in `fields` is stored as null and does not remove the key; cases
// without a key therefore write their record out by hand.
Json balance(std::string curr, Json fields = Json::object()) {
  Json out = {{"comp", 6460}, {"sett", "26"}, {"curr", std::move(curr)}, {"dbor", 666666}, {"dbpr", 555555}};
  out.update(fields);
  return out;
}

// The key XBBASLDRS occurs four times on the way down, with an array of one element in the middle:
// two objects, the element at index 0, then two more objects around the list of balances.
Json bank_reply(Json balances) {
  return {
      {"XBBASLDRS", {{"XBBASLDRS", Json::array({{{"XBBASLDRS", {{"XBBASLDRS", std::move(balances)}}}}})}}}};
}

TEST(BankRemainReply, Table) {
  // Expected when the list is there but holds no TWD balance, as with an empty list. It differs
  // from the no-data text, which is expected when no list can be found at all.
  constexpr const char* kNotSupported =
      "error: 此帳戶之交割銀行不在銀行餘額查詢支援範圍，目前支援範圍請參閱官方文件或洽營業員";
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // Entries whose `curr` is not exactly the text "TWD" are passed over unread, so a USD record
  // without `dbpr`, an array and a numeric `curr` do no harm. All TWD entries are read, though
  // just the first is returned: with a second one whose `dbpr` is 1.5 the query fails. A record
  // lacking several keys is reported by one of them, here `sett`.
  const std::vector<Case> cases = {
      {"USD then TWD", bank_reply({balance("USD", {{"dbor", 1}}), balance("TWD")}),
       "6460/26/TWD/666666/555555"},
      {"two TWD: the first", bank_reply({balance("TWD"), balance("TWD", {{"dbor", 1}})}),
       "6460/26/TWD/666666/555555"},
      {"second TWD unreadable", bank_reply({balance("TWD"), balance("TWD", {{"dbpr", 1.5}})}),
       "error: invalid type: floating point `1.5`, expected i64"},
      {"lower-case twd skipped", bank_reply(Json::array({balance("twd")})), kNotSupported},
      {"empty list", bank_reply(Json::array()), kNotSupported},
      {"other currency without dbpr, not an object, curr not text",
       bank_reply(
           {Json{{"curr", "USD"}}, Json::array({"TWD"}), balance("TWD", {{"curr", 1}}), balance("TWD")}),
       "6460/26/TWD/666666/555555"},
      {"balance as fraction", bank_reply(Json::array({balance("TWD", {{"dbor", 666666.0}})})),
       "error: invalid type: floating point `666666.0`, expected i64"},
      {"balance as text", bank_reply(Json::array({balance("TWD", {{"dbor", "666666"}})})),
       "error: invalid type: string \"666666\", expected i64"},
      {"missing key", bank_reply(Json::array({Json{{"curr", "TWD"}, {"comp", 6460}}})),
       "error: missing field `sett`"},
      {"pointer leads nowhere", Json{{"XBBASLDRS", nullptr}}, "error: 查無資料"},
      {"pointer leads to an object", bank_reply(Json::object()), "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This reader gives one record instead of a list, so the case prints its fields directly
    // rather than through summary(). The branch comes from the number `comp` and still prints as
    // 6460.
    auto read = models::stock::read_bank_remain(c.reply);
    const std::string got = read ? fmt::format("{}/{}/{}/{}/{}", read->branch_no, read->account,
                                               read->currency, read->balance, read->available_balance)
                                 : "error: " + read.error().display();
    EXPECT_EQ(got, c.expected);
  }
}

// A plain record reads as Buy (`losh` 1), Margin (`astr` 3), cost price 50, tradable quantity 2000
// from `asvs`, today's quantity 1000 from `assh`, profit 48650 and loss 0. The extra `note` shows
// that unknown keys are ignored. A null in `fields` stays a null.
Json unrealized_record(Json fields = Json::object()) {
  Json out = {{"date", "2023/10/16"}, {"sett", "26"},   {"comp", 6460},
              {"symb", "2330"},       {"losh", 1},      {"astr", 3},
              {"aspr", 50},           {"asvs", 2000},   {"assh", 1000},
              {"jodo30060", 48650},   {"joco30060", 0}, {"note", 1}};
  out.update(fields);
  return out;
}

// The outer wrappers are those of the bank balance reply, but the inner pair is XBBASSETS. The two
// queries also share one operation name, so the body is what tells their replies apart.
Json unrealized_reply(Json records) {
  return {
      {"XBBASLDRS", {{"XBBASLDRS", Json::array({{{"XBBASSETS", {{"XBBASSETS", std::move(records)}}}}})}}}};
}

// Enumerations and the price go through single_line, which keeps the names readable and prints a
// whole price as 50.0, so the text also shows that the price is a floating point value.
std::string show_unrealized(const std::vector<models::stock::UnrealizedData>& list) {
  std::string out = fmt::format("{}:", list.size());
  for (const auto& u : list) {
    out += fmt::format(" {}/{}/{}/{}/{}/{}/{}/{}/{}/{}", u.branch_no, u.account, u.stock_no,
                       util::single_line(u.buy_sell), util::single_line(u.order_type),
                       util::single_line(u.cost_price), u.tradable_qty, u.today_qty, u.unrealized_profit,
                       u.unrealized_loss);
  }
  return out;
}

TEST(UnrealizedReply, Table) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // A record may also arrive as a bare array, its values matched by position: date, `sett`,
  // `comp`, `symb`, `losh`, `astr`, `aspr`, then tradable and today's quantity, profit and loss.
  // So 2 gives Sell, 0 gives Stock, and the last four values are 3000000000, 0, -5 and 7.
  const Json as_array = Json::array({"2023/10/16", "26", 6460, "2330", 2, 0, 12.5, 3000000000LL, 0, -5, 7});
  Json short_array = as_array;
  // Leaves ten values. The array form has no defaults, so a short record must be refused with a
  // message that names the expected eleven.
  short_array.erase(short_array.end() - 1);
  // Both identification keys are taken out, but the expected message names just `sett`, the first
  // one the reader misses.
  Json without_account = unrealized_record();
  without_account.erase("sett");
  without_account.erase("comp");
  // Unknown codes do not fail a record: `losh` 3 reads as UnSupported and 7 as UnDefined, and both
  // records are kept. Quantities, profit and loss are 64-bit here, unlike inventory quantities;
  // 1LL << 40 is 1099511627776. A missing list again counts as empty, while a reply that is a
  // plain number is an error without the wrapper text.
  const std::vector<Case> cases = {
      {"object record", unrealized_reply(Json::array({unrealized_record()})),
       "1: 6460/26/2330/Buy/Margin/50.0/2000/1000/48650/0"},
      {"array record, large quantity", unrealized_reply(Json::array({as_array})),
       "1: 6460/26/2330/Sell/Stock/12.5/3000000000/0/-5/7"},
      {"unknown codes",
       unrealized_reply({unrealized_record({{"losh", 3}}), unrealized_record({{"losh", 7}})}),
       "2: 6460/26/2330/UnSupported/Margin/50.0/2000/1000/48650/0 "
       "6460/26/2330/UnDefined/Margin/50.0/2000/1000/48650/0"},
      {"array of ten", unrealized_reply(Json::array({short_array})),
       "error: " + parse_error("invalid length 10, expected struct Unrealized with 11 elements")},
      {"account and branch missing", unrealized_reply(Json::array({without_account})),
       "error: " + parse_error("missing field `sett`")},
      {"cost price as text", unrealized_reply(Json::array({unrealized_record({{"aspr", "50"}})})),
       "error: " + parse_error("invalid type: string \"50\", expected f64")},
      {"profit and loss beyond 32 bits",
       unrealized_reply(
           Json::array({unrealized_record({{"jodo30060", 3000000000LL}, {"joco30060", 1LL << 40}})})),
       "1: 6460/26/2330/Buy/Margin/50.0/2000/1000/3000000000/1099511627776"},
      {"null quantity", unrealized_reply(Json::array({unrealized_record({{"asvs", nullptr}})})),
       "error: " + parse_error("invalid type: null, expected i64")},
      {"no wrapper key", Json::object(), "0:"},
      {"wrapper null", Json{{"XBBASLDRS", nullptr}}, "0:"},
      {"pointer leads nowhere", Json{{"XBBASLDRS", {{"XBBASLDRS", Json::array()}}}}, "0:"},
      {"reply is a number", Json(5), "error: invalid type: integer `5`, expected struct UnrealizedResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(models::stock::unrealized_from_reply(c.reply), show_unrealized), c.expected);
  }
}

TEST(UnrealizedReply, TextFormPutsBranchBeforeAccount) {
  // Uses the unchanged record, so each value in the text below can be traced to
  // unrealized_record().
  auto list = models::stock::unrealized_from_reply(unrealized_reply(Json::array({unrealized_record()})));
  ASSERT_TRUE(list.has_value());
  // Compares the whole text, which fixes the order and the spelling of the fields as well as their
  // values. The price prints as 50.0 while the integer amounts have no decimal point.
  EXPECT_EQ(util::multi_line(list->at(0)),
            "UnrealizedData {\n    date: \"2023/10/16\",\n    branch_no: \"6460\",\n    account: \"26\",\n"
            "    stock_no: \"2330\",\n    buy_sell: Buy,\n    order_type: Margin,\n    cost_price: 50.0,\n"
            "    tradable_qty: 2000,\n    today_qty: 1000,\n    unrealized_profit: 48650,\n    "
            "unrealized_loss: 0,\n}");
}

// Keeps a value that is absent apart from one that is 0, a difference the settlement cases depend
// on: a missing buy value must stay "None" even where the totals are 0.
std::string opt_text(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "None";
}
std::string opt_text(const std::optional<std::string>& v) {
  return v ? *v : "None";
}

// Prints ten of the fifteen fields of a day, divided by bars. The single fees, the single taxes
// and the sell settlement are left out; the fees and taxes are covered by their totals, and the
// text form test below prints all of the fields.
std::string show_settlement(const models::stock::SettlementData& data) {
  std::string out = fmt::format("{}/{}:", data.account.branch_no, data.account.account);
  for (const auto& d : data.details) {
    out += fmt::format(" {}|{}|{}|{}|{}|{}|{}|{}|{}|{}", d.date, opt_text(d.settlement_date),
                       opt_text(d.buy_value), opt_text(d.buy_settlement), opt_text(d.sell_value),
                       opt_text(d.total_bs_value), opt_text(d.total_fee), opt_text(d.total_tax),
                       opt_text(d.total_settlement_amount), opt_text(d.currency));
  }
  return out;
}

// The account's identification stands beside the list of days, not in each day. A null `comp` or
// `ptid` leaves that key out, so the last two arguments serve for missing keys and for keys of a
// wrong kind alike.
Json settlement_reply(Json days, Json comp = 6460, Json ptid = "26") {
  Json value = {{"XBBOPACCS", std::move(days)}};
  if (!comp.is_null()) value["comp"] = std::move(comp);
  if (!ptid.is_null()) value["ptid"] = std::move(ptid);
  return {{"XBBOPACCS", std::move(value)}};
}

Json settlement_day(Json amounts) {
  Json out = {{"date", "2025/01/02"}};
  // The discarded value is the sign for "leave the key out". Null cannot serve for that here,
  // because a day whose amounts are null is a case of its own.
  if (!amounts.is_discarded()) out["XBBOPLDRS"] = std::move(amounts);
  return out;
}

// Adds the inner of the two XBBOPLDRS levels; settlement_day() adds the outer one. Passing null or
// an empty array gives the shapes in which the inner list is present but has nothing to read.
Json amounts(Json values) {
  return {{"XBBOPLDRS", std::move(values)}};
}

TEST(SettlementReply, Table) {
  // Worked through the first case: buy value 735500 plus sell value 770500 gives 1506000; fees 313
  // + 320 give 633; taxes 0 + 2309 give 2309. The buy settlement is `cror1000` with its sign
  // turned, -1429513, and the total settlement is `dbor1000` less `cror1000`, 0 - 1429513.
  const Json full = {{"setd", "2025/01/06"}, {"cror1", 735500}, {"dbor1", 770500}, {"crtx10", 313},
                     {"crmx10", 320},        {"crtx20", 0},     {"crmx20", 2309},  {"cror1000", 1429513},
                     {"dbor1000", 0},        {"curr", "TWD"}};
  // A day whose amounts are absent or unreadable is still listed: it keeps its date and has "None"
  // in the nine places after it.
  const std::string none = "2025/01/02|None|None|None|None|None|None|None|None|None";
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // Amounts are read leniently and days strictly. If one element of a day's amounts is unreadable,
  // even a second one whose values would not be used, the day has no amounts; a day without a date
  // fails the reply. Once amounts are readable, missing ones count as 0 in the totals: `dbor1` 100
  // alone gives total 100 and fees 0. In the array form the values 1 to 8 give value 1 + 5 = 6,
  // fees 2 + 6 = 8, taxes 4 + 8 = 12 and settlement 7 - 3 = 4.
  const std::vector<Case> cases = {
      {"full day, a second value unused",
       settlement_reply(Json::array({settlement_day(amounts({full, {{"setd", "x"}, {"cror1", 1}}}))})),
       "6460/26: 2025/01/02|2025/01/06|735500|-1429513|770500|1506000|633|2309|-1429513|TWD"},
      {"only setd and dbor1",
       settlement_reply(Json::array({settlement_day(amounts({{{"setd", "2025/01/06"}, {"dbor1", 100}}}))})),
       "6460/26: 2025/01/02|2025/01/06|None|None|100|100|0|0|0|None"},
      {"array forms",
       settlement_reply(Json::array({Json::array(
           {"2025/01/02",
            Json::array({Json::array({Json::array({"2025/01/06", 1, 2, 3, 4, 5, 6, 7, 8, "TWD"})})})})})),
       "6460/26: 2025/01/02|2025/01/06|1|-3|5|6|8|12|4|TWD"},
      {"day without amounts, null amounts, null inner list, empty inner list",
       settlement_reply({settlement_day(Json(Json::value_t::discarded)), settlement_day(nullptr),
                         settlement_day(amounts(nullptr)), settlement_day(amounts(Json::array()))}),
       "6460/26: " + none + " " + none + " " + none + " " + none},
      {"unreadable amounts count as none",
       settlement_reply({settlement_day(amounts({{{"setd", "x"}, {"cror1", 1.5}}})),
                         settlement_day(amounts({{{"cror1", 1}}})),
                         settlement_day(amounts({full, {{"setd", "x"}, {"dbor1", "1"}}})),
                         settlement_day("text")}),
       "6460/26: " + none + " " + none + " " + none + " " + none},
      {"empty day list", settlement_reply(Json::array()), "6460/26:"},
      {"negative comp", settlement_reply(Json::array(), -5), "-5/26:"},
      {"comp as text", settlement_reply(Json::array(), "6460"), "error: 查無資料"},
      {"comp as fraction", settlement_reply(Json::array(), 6460.5), "error: 查無資料"},
      {"ptid missing", settlement_reply(Json::array(), 6460, nullptr), "error: 查無資料"},
      {"day list an object", settlement_reply(Json::object()), "error: 查無資料"},
      {"wrapper null", Json{{"XBBOPACCS", nullptr}}, "error: 查無資料"},
      {"no wrapper key", Json::object(), "error: 查無資料"},
      {"day without date", settlement_reply(Json::array({Json{{"XBBOPLDRS", nullptr}}})),
       "error: " + parse_error("missing field `date`")},
      {"day as array of its date alone", settlement_reply(Json::array({Json::array({"2025/01/02"})})),
       "6460/26: " + none},
      {"day of the wrong kind", settlement_reply(Json::array({5})),
       "error: " + parse_error("invalid type: integer `5`, expected struct SettlementHidden")},
      {"day as array of three", settlement_reply(Json::array({Json::array({"2025/01/02", nullptr, 1})})),
       "error: " + parse_error("invalid length 3, expected fewer elements in array")},
      {"reply is a list of two", Json::array({1, 2}),
       "error: invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Identification is strict as well: `comp` must be an integer, negative ones included, and
    // `ptid` must be there, or the reply counts as no data. A missing list of days is an error
    // too, whereas the inventory and the profit and loss readers return an empty list for it.
    EXPECT_EQ(summary(models::stock::settlement_from_reply(c.reply), show_settlement), c.expected);
  }
}

TEST(SettlementReply, TextForm) {
  // The two days show both levels of absence. The first has amounts with one figure, so its totals
  // are computed; the second has null amounts, so its totals are None too.
  auto data = models::stock::settlement_from_reply(settlement_reply(
      {settlement_day(amounts({{{"setd", "2025/01/06"}, {"dbor1", 100}}})), settlement_day(nullptr)}));
  ASSERT_TRUE(data.has_value());
  // In the first day the single fees and taxes stay None although their totals print 0, because a
  // total is formed as soon as the amounts are readable. The second day prints None everywhere
  // after its date. Each nesting level adds four spaces, and a struct inside the list closes with
  // a comma.
  EXPECT_EQ(
      util::multi_line(*data),
      "SettlementData {\n    account: AccountRes {\n        branch_no: \"6460\",\n        account: \"26\",\n "
      "   },\n"
      "    details: [\n        Settlement {\n            date: \"2025/01/02\",\n"
      "            settlement_date: \"2025/01/06\",\n            buy_value: None,\n            buy_fee: "
      "None,\n"
      "            buy_settlement: None,\n            buy_tax: None,\n            sell_value: 100,\n"
      "            sell_fee: None,\n            sell_settlement: None,\n            sell_tax: None,\n"
      "            total_bs_value: 100,\n            total_fee: 0,\n            total_tax: 0,\n"
      "            total_settlement_amount: 0,\n            currency: None,\n        },\n"
      "        Settlement {\n            date: \"2025/01/02\",\n            settlement_date: None,\n"
      "            buy_value: None,\n            buy_fee: None,\n            buy_settlement: None,\n"
      "            buy_tax: None,\n            sell_value: None,\n            sell_fee: None,\n"
      "            sell_settlement: None,\n            sell_tax: None,\n            total_bs_value: None,\n"
      "            total_fee: None,\n            total_tax: None,\n            total_settlement_amount: "
      "None,\n"
      "            currency: None,\n        },\n    ],\n}");
  // An account without settlements is a success. The empty list prints as `[]` on the line of its
  // name instead of opening a block.
  auto empty = models::stock::settlement_from_reply(settlement_reply(Json::array()));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(util::multi_line(*empty).ends_with("    details: [],\n}"));
}

// One realized trade: `losh` 2 reads as Sell, `opsh` is the filled quantity, `oppr` the price and
// `astr` 0 the order type Stock. Profit and loss come from the first element of XBBOPAST, where a
// null counts as 0; the 9 in the second element must therefore not show up in a result.
Json realized_record(Json fields = Json::object()) {
  Json out = {{"date", "2025/01/02"},
              {"comp", 6460},
              {"sett", "26"},
              {"symb", "1101"},
              {"losh", 2},
              {"opsh", 1000},
              {"oppr", 35},
              {"astr", 0},
              {"XBBOPAST", {{{"jodo10060", nullptr}, {"joco10060", 203}}, {{"jodo10060", 9}}}}};
  out.update(fields);
  return out;
}

Json realized_reply(Json records) {
  return {
      {"XBBOPACCS", {{"XBBOPACCS", Json::array({{{"XBBOPRNSS", {{"XBBOPRNSS", std::move(records)}}}}})}}}};
}

// Profit and loss are the last two figures and are printed apart, so a swap of the two or a net
// amount in place of either would show.
std::string show_realized(const std::vector<models::stock::Realized>& list) {
  std::string out = fmt::format("{}:", list.size());
  for (const auto& r : list) {
    out += fmt::format(" {}/{}/{}/{}/{}/{}/{}/{}/{}", r.branch_no, r.account, r.stock_no,
                       util::single_line(r.buy_sell), r.filled_qty, util::single_line(r.filled_price),
                       util::single_line(r.order_type), r.realized_profit, r.realized_loss);
  }
  return out;
}

TEST(RealizedReply, Table) {
  // The array form of a realized record puts `comp` before `sett`, the opposite of the unrealized
  // one. The values read as Buy, 2000 at 12.5, DayTrade, and the last one is itself a list whose
  // single detail is the pair profit 7, loss 8.
  const Json nine =
      Json::array({"2025/01/02", 6460, "26", "2330", 1, 2000, 12.5, 10, Json::array({Json::array({7, 8})})});
  // Without its ninth value the record lacks the list of details, and the array form is refused by
  // its length rather than by the name of the missing field.
  Json eight = nine;
  eight.erase(eight.end() - 1);
  Json without_details = realized_record();
  // Gives the object form of the same lack. Here the message can name the key, as the next table
  // expects.
  without_details.erase("XBBOPAST");
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // An empty list of details gives profit 0 and loss 0, but the key itself must be there. The
  // details are all read even though the first alone is used, so the 1.5 in a later one fails the
  // reply. Amounts are 64-bit, down to -1099511627776, while the quantity of one fill is 32-bit
  // and refuses 3000000000.
  const std::vector<Case> cases = {
      {"first profit and loss only", realized_reply(Json::array({realized_record()})),
       "1: 6460/26/1101/Sell/1000/35.0/Stock/0/203"},
      {"array record", realized_reply(Json::array({nine})), "1: 6460/26/2330/Buy/2000/12.5/DayTrade/7/8"},
      {"empty XBBOPAST", realized_reply(Json::array({realized_record({{"XBBOPAST", Json::array()}})})),
       "1: 6460/26/1101/Sell/1000/35.0/Stock/0/0"},
      {"no XBBOPAST", realized_reply(Json::array({without_details})),
       "error: " + parse_error("missing field `XBBOPAST`")},
      {"array of eight", realized_reply(Json::array({eight})),
       "error: " + parse_error("invalid length 8, expected struct RealizedInner with 9 elements")},
      {"comp as text", realized_reply(Json::array({realized_record({{"comp", "6460"}})})),
       "error: " + parse_error("invalid type: string \"6460\", expected f64")},
      {"profit and loss beyond 32 bits",
       realized_reply(Json::array(
           {realized_record({{"XBBOPAST", {{{"jodo10060", 3000000000LL}, {"joco10060", -(1LL << 40)}}}}})})),
       "1: 6460/26/1101/Sell/1000/35.0/Stock/3000000000/-1099511627776"},
      {"fraction in a later detail",
       realized_reply(
           Json::array({realized_record({{"XBBOPAST", {{{"jodo10060", 1}}, {{"joco10060", 1.5}}}}})})),
       "error: " + parse_error("invalid type: floating point `1.5`, expected i64")},
      {"quantity of one fill stays 32-bit",
       realized_reply(Json::array({realized_record({{"opsh", 3000000000LL}})})),
       "error: " + parse_error("invalid value: integer `3000000000`, expected i32")},
      {"no wrapper key", Json::object(), "0:"},
      {"wrapper null", Json{{"XBBOPACCS", nullptr}}, "0:"},
      {"pointer leads nowhere", Json{{"XBBOPACCS", {{"XBBOPACCS", Json::array({Json::object()})}}}}, "0:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(models::stock::realized_from_reply(c.reply), show_realized), c.expected);
  }
}

TEST(RealizedSummary, FoldsPerStockSideAndOrderType) {
  // Five records become four groups. The first two differ in `sett` alone and are joined, so the
  // account is not part of the grouping. Changing the side, the order type or the stock number
  // opens a new group, and the groups stand in the order in which they were first met.
  auto records = models::stock::realized_from_reply(realized_reply({
      realized_record({{"opsh", 1000}, {"oppr", 35.0}, {"XBBOPAST", {{{"joco10060", 203}}}}}),
      realized_record({{"sett", "27"}, {"opsh", 3000}, {"oppr", 36.0}, {"XBBOPAST", {{{"jodo10060", 500}}}}}),
      realized_record({{"losh", 1}, {"opsh", 10}}),
      realized_record({{"astr", 10}, {"opsh", 20}}),
      realized_record({{"symb", "2330"}, {"opsh", 0}}),
  }));
  ASSERT_TRUE(records.has_value());
  auto groups = models::stock::summarize_realized(*records, "2025/01/03");
  ASSERT_EQ(groups.size(), 4u);
  const auto& first = groups[0];
  // Both dates are the one passed in, not the 2025/01/02 of the records. The group keeps the
  // account of its first record, "26", though the second belongs to "27".
  EXPECT_EQ(std::tie(first.start_date, first.end_date, first.branch_no, first.account, first.stock_no),
            std::tie("2025/01/03", "2025/01/03", "6460", "26", "1101"));
  EXPECT_EQ(first.filled_qty, 4000);
  // The average is weighted by quantity: (1000 x 35 + 3000 x 36) / 4000 = 143000 / 4000 = 35.75. A
  // plain mean of the two prices would give 35.5.
  EXPECT_EQ(first.filled_avg_price, 35.75);
  // Losses count against profits: the first record brings -203, the second +500, together 297.
  EXPECT_EQ(first.realized_profit_and_loss, 297);
  EXPECT_EQ(util::single_line(groups[1].buy_sell), "Buy");
  EXPECT_EQ(util::single_line(groups[2].order_type), "DayTrade");
  EXPECT_EQ(groups[3].filled_avg_price, std::nullopt);  // quantities summing to 0: no average
  EXPECT_TRUE(util::multi_line(groups[3]).find("    filled_avg_price: None,\n") != std::string::npos);
  // In the text form the field order differs from the order of the grouping checks above: the side
  // and the order type come after the stock number, and the single profit and loss figure closes
  // the block.
  EXPECT_EQ(util::multi_line(first),
            "RealizedSummary {\n    start_date: \"2025/01/03\",\n    end_date: \"2025/01/03\",\n"
            "    branch_no: \"6460\",\n    account: \"26\",\n    stock_no: \"1101\",\n    buy_sell: Sell,\n"
            "    order_type: Stock,\n    filled_qty: 4000,\n    filled_avg_price: 35.75,\n"
            "    realized_profit_and_loss: 297,\n}");
  // No records give no groups at all, whatever the date is; there is no group with zero sums.
  EXPECT_TRUE(models::stock::summarize_realized({}, "x").empty());
}

TEST(RealizedSummary, SumsBeyond32BitsAndZeroQuantities) {
  // Each of these is within the range of one record, but sums over two records are not all within
  // 32 bits. That makes them suited to show that a group adds up in 64 bits.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kBig = std::int64_t{1} << 40;
  auto records = models::stock::realized_from_reply(realized_reply({
      realized_record({{"opsh", kMax}, {"oppr", 10.0}, {"XBBOPAST", {{{"jodo10060", kBig}}}}}),
      realized_record(
          {{"opsh", kMax}, {"oppr", 20.0}, {"XBBOPAST", {{{"jodo10060", kBig}, {"joco10060", 1}}}}}),
      // Opposite quantities cancel: no average price, never an infinity or NaN.
      realized_record({{"symb", "2330"}, {"opsh", 5}, {"oppr", 10.0}}),
      realized_record({{"symb", "2330"}, {"opsh", -5}, {"oppr", 10.0}}),
      // Amounts at the 64-bit limits wrap rather than overflow.
      realized_record({{"symb", "2881"},
                       {"XBBOPAST",
                        {{{"jodo10060", std::numeric_limits<std::int64_t>::max()},
                          {"joco10060", std::numeric_limits<std::int64_t>::min()}}}}}),
  }));
  ASSERT_TRUE(records.has_value()) << records.error().display();
  auto groups = models::stock::summarize_realized(*records, "2025/01/03");
  // The stocks 1101, 2330 and 2881 give one group each, since the records share side and order
  // type.
  ASSERT_EQ(groups.size(), 3u);
  // 2147483647 twice is 4294967294, which a 32-bit sum could not hold. With equal quantities at 10
  // and 20 the weighted average is exactly 15.
  EXPECT_EQ(groups[0].filled_qty, 2 * std::int64_t{kMax});
  EXPECT_EQ(groups[0].filled_avg_price, 15.0);
  // Each record brings 1 << 40 in profit, and the second also a loss of 1, which leaves
  // 2199023255551.
  EXPECT_EQ(groups[0].realized_profit_and_loss, 2 * kBig - 1);
  EXPECT_EQ(groups[1].filled_qty, 0);
  EXPECT_EQ(groups[1].filled_avg_price, std::nullopt);
  // The largest 64-bit value less the smallest is 2^64 - 1, which does not fit and wraps to -1.
  // The expected value therefore rests on modular arithmetic; a signed subtraction that overflowed
  // would be undefined behaviour.
  EXPECT_EQ(groups[2].realized_profit_and_loss, -1);
}

// One element of the stock information list. `ggno` sets its kind: 3 is a quota element, and the
// other numbers used in these tests, 0, 1, 2 and 5, are read as day-trade elements. A null in
// `fields` is stored as null.
Json gauge(int ggno, Json fields = Json::object()) {
  Json out = {{"ggno", ggno}, {"symb", "1101"}, {"ggdd", "2025/01/02"}};
  out.update(fields);
  return out;
}

// Both kinds of element share this list, four named wrappers and an array element down: XBIFSINSS
// twice, index 0, then XPIGAUGES twice.
Json info_reply(Json gauges) {
  return {{"XBIFSINSS", {{"XBIFSINSS", Json::array({{{"XPIGAUGES", {{"XPIGAUGES", std::move(gauges)}}}}})}}}};
}

TEST(DayTradeInfoReply, Table) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // the record's single-line form, or "error: " + display
  };
  // Quota elements are dropped first, then the first day-trade element is completed from the
  // second. A null or absent figure is filled in: `gglo` null becomes 5 and `ggso` becomes 10. A
  // present 0 is kept against a 5. The stock number is not filled in, so it stays 1101 in the
  // first case and None in the second. A third element adds nothing, its `gglr` 9 is lost, yet it
  // must be readable or the reading fails.
  const std::vector<Case> cases = {
      {"quota skipped, two merged, third unused",
       info_reply({gauge(3, {{"ggso", 1.5}}), gauge(0, {{"gglo", nullptr}, {"ggif", 1}}),
                   gauge(1, {{"symb", "2330"}, {"gglo", 5}, {"ggso", 10}, {"ggax", "A"}}),
                   gauge(2, {{"gglr", 9}})}),
       "DayTradeStockInfo { stock_no: 1101, date: \"2025/01/02\", daytrade_orig_quota: 10, "
       "daytrade_tradable_quota: None, precollect_single: 5, precollect_accumulate: None, status: 1, "
       "disposition_status: \"A\" }"},
      {"a present 0 is kept; the first's missing symbol stays missing",
       info_reply({gauge(0, {{"gglo", 0}, {"symb", nullptr}, {"ggax", 2}}), gauge(0, {{"gglo", 5}})}),
       "DayTradeStockInfo { stock_no: None, date: \"2025/01/02\", daytrade_orig_quota: None, "
       "daytrade_tradable_quota: None, precollect_single: 0, precollect_accumulate: None, status: None, "
       "disposition_status: 2 }"},
      {"a broken quota element does not matter", info_reply({gauge(5), gauge(3, {{"ggdd", 1}})}),
       "DayTradeStockInfo { stock_no: 1101, date: \"2025/01/02\", daytrade_orig_quota: None, "
       "daytrade_tradable_quota: None, precollect_single: None, precollect_accumulate: None, status: None, "
       "disposition_status: None }"},
      {"only quota elements", info_reply(Json::array({gauge(3)})), "error: 無資料"},
      {"an unreadable third element", info_reply({gauge(0), gauge(0), gauge(0, {{"ggdd", nullptr}})}),
       "error: invalid type: null, expected a string"},
      {"fraction", info_reply(Json::array({gauge(0, {{"ggso", 10.0}})})),
       "error: invalid type: floating point `10.0`, expected i64"},
      {"pointer leads to an object", info_reply(Json::object()), "error: 查無資料"},
      {"no list", Json::object(), "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = models::stock::read_day_trade_stock_info(c.reply);
    // The single-line form prints the stock number without quotes and the date with them. The
    // value of `ggax` keeps its JSON text, which is why "A" appears quoted and 2 does not.
    EXPECT_EQ(info ? util::single_line(*info) : "error: " + info.error().display(), c.expected);
  }
}

// Both readers of the stock information list, side by side: each reply gives the quota reader's
// result, then the day-trade reader's.
TEST(StockInfoReply, QuotaAndDayTradeReadTheSameList) {
  // Takes either reader's result, as the two return different record types that share the
  // single-line form and the error's display text.
  const auto show = [](const auto& read) {
    return read ? util::single_line(*read) : "error: " + read.error().display();
  };
  // Comes from a quota element with `ggso` 10 and `gglx` 60; the other figures are absent and
  // print None.
  const std::string quota_1101 =
      "MarginShortQuota { stock_no: 1101, date: \"2025/01/02\", shortsell_orig_quota: 10, "
      "shortsell_tradable_quota: None, margin_orig_quota: None, margin_tradable_quota: None, margin_ratio: "
      "60, "
      "short_ratio: None }";
  // Comes from a plain gauge(0), which has a stock number and a date but no figures.
  const std::string daytrade_plain =
      "DayTradeStockInfo { stock_no: 1101, date: \"2025/01/02\", daytrade_orig_quota: None, "
      "daytrade_tradable_quota: None, precollect_single: None, precollect_accumulate: None, status: None, "
      "disposition_status: None }";
  struct Case {
    const char* name;
    Json reply;
    std::string quota;
    std::string daytrade;
  };
  // The same key means different things by kind: `ggso` is the short-sale quota in a quota element
  // and the day-trade quota in the others. Quota elements are not merged; the first one is
  // returned and the one for 2330 passed over. A reader ignores bad fields in elements of the
  // other kind, but every element needs an integer `ggno`. A list without elements of the reader's
  // kind and a list that is not there have different messages.
  const std::vector<Case> cases = {
      {"mixed list: the first quota element; the day-trade elements merged",
       info_reply({gauge(0, {{"ggso", 500}}), gauge(3, {{"ggso", 10}, {"gglx", 60}}),
                   gauge(3, {{"symb", "2330"}, {"ggso", 20}}), gauge(1, {{"gglo", 7}})}),
       quota_1101,
       "DayTradeStockInfo { stock_no: 1101, date: \"2025/01/02\", daytrade_orig_quota: 500, "
       "daytrade_tradable_quota: None, precollect_single: 7, precollect_accumulate: None, status: None, "
       "disposition_status: None }"},
      {"only quota elements", info_reply(Json::array({gauge(3, {{"ggso", 10}, {"gglx", 60}})})), quota_1101,
       "error: 無資料"},
      {"only day-trade elements", info_reply(Json::array({gauge(0)})), "error: 無資料", daytrade_plain},
      // Every element of a reader's kind is read, also those it would not return.
      {"unreadable second quota element", info_reply({gauge(3), gauge(3, {{"ggso", 1.5}}), gauge(0)}),
       "error: invalid type: floating point `1.5`, expected i64", daytrade_plain},
      {"unreadable day-trade element",
       info_reply({gauge(3, {{"ggso", 10}, {"gglx", 60}}), gauge(0, {{"ggif", "1"}})}), quota_1101,
       "error: invalid type: string \"1\", expected i32"},
      {"ratio beyond 32 bits", info_reply(Json::array({gauge(3, {{"gglx", 2147483648LL}})})),
       "error: invalid value: integer `2147483648`, expected i32", "error: 無資料"},
      {"quota date missing", info_reply(Json::array({gauge(3, {{"ggdd", nullptr}})})),
       "error: invalid type: null, expected a string", "error: 無資料"},
      {"quota stock number of another kind", info_reply(Json::array({gauge(3, {{"symb", 1101}})})),
       "error: invalid type: integer `1101`, expected a string", "error: 無資料"},
      // An element that cannot be classified fails both readers, wherever it stands.
      {"an element that is not an object", info_reply({gauge(3), gauge(0), Json::array({3})}),
       "error: invalid type: sequence, expected struct MarginShortQuota",
       "error: invalid type: sequence, expected struct DayTradeStockInfo"},
      {"an element without ggno", info_reply({gauge(3), gauge(0), Json{{"ggdd", "x"}}}),
       "error: missing field `ggno`", "error: missing field `ggno`"},
      {"a ggno that is not an integer", info_reply(Json::array({Json{{"ggno", "3"}, {"ggdd", "x"}}})),
       "error: invalid type: string \"3\", expected i64", "error: invalid type: string \"3\", expected i64"},
      {"empty list", info_reply(Json::array()), "error: 無資料", "error: 無資料"},
      {"no list", Json{{"XBIFSINSS", nullptr}}, "error: 查無資料", "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers get the same reply, so a change in how elements are sorted by kind shows on
    // both sides of one case.
    EXPECT_EQ(show(models::stock::read_margin_short_quota(c.reply)), c.quota);
    EXPECT_EQ(show(models::stock::read_day_trade_stock_info(c.reply)), c.daytrade);
  }
}

TEST(StockInfoReply, TextForms) {
  // `ggsr` fills the tradable short-sale quota, and the null `ggso` leaves the original one None,
  // just as an absent key would.
  auto quota = models::stock::read_margin_short_quota(
      info_reply(Json::array({gauge(3, {{"ggso", nullptr}, {"ggsr", 10}})})));
  ASSERT_TRUE(quota.has_value());
  // In this form the stock number is quoted, unlike in the single-line form of the same record.
  EXPECT_EQ(
      util::multi_line(*quota),
      "MarginShortQuota {\n    stock_no: \"1101\",\n    date: \"2025/01/02\",\n    shortsell_orig_quota: "
      "None,\n"
      "    shortsell_tradable_quota: 10,\n    margin_orig_quota: None,\n    margin_tradable_quota: None,\n"
      "    margin_ratio: None,\n    short_ratio: None,\n}");
  // `ggax` keeps the wire value's JSON text, quotes included, escaped in the text form.
  auto info = models::stock::read_day_trade_stock_info(
      info_reply(Json::array({gauge(0, {{"ggax", "A"}, {"gglr", 3000000000LL}})})));
  ASSERT_TRUE(info.has_value());
  // The stored text is three characters long: the letter and the two quotes of its JSON form. Code
  // that compares it with a plain A would not match.
  EXPECT_EQ(info->disposition_status, "\"A\"");
  // The stored quotes are escaped, and the whole is quoted again. `gglr` carries 3000000000, which
  // shows that this figure is not limited to 32 bits.
  EXPECT_EQ(util::multi_line(*info),
            "DayTradeStockInfo {\n    stock_no: \"1101\",\n    date: \"2025/01/02\",\n    "
            "daytrade_orig_quota: None,\n"
            "    daytrade_tradable_quota: None,\n    precollect_single: None,\n    precollect_accumulate: "
            "3000000000,\n"
            "    status: None,\n    disposition_status: \"\\\"A\\\"\",\n}");
}

// Stands for a key to leave out of a record made by overlay().
const Json kAbsent = "<absent>";

// `base` with `fields` written over it; a field whose value is kAbsent is removed.
Json overlay(Json base, const Json& fields) {
  // A null in `fields` is written like any other value, which is what sets overlay() apart from
  // position(): the quote and maintenance cases need both a null and a missing key, as the two are
  // reported differently for required fields.
  for (const auto& [k, v] : fields.items()) {
    if (v == kAbsent) {
      base.erase(k);
    } else {
      base[k] = v;
    }
  }
  return base;
}

// A quote with the six required keys and none of the optional figures, which therefore read as
// None. Prices and volumes are added by the cases that need them.
Json quote(const Json& fields = Json::object()) {
  return overlay(
      {{"mark", "TAIEX"}, {"symb", "2330"}, {"bord", "0"}, {"lino", 0}, {"txun", 1000}, {"time", "13:30:00"}},
      fields);
}

// The snapshot's list stands under NFSLISTSS twice. A single quote stands directly under NFSLISTS,
// one letter shorter, and the tests below check that neither reader accepts the other's key.
Json snapshot_reply(Json quotes) {
  return {{"NFSLISTSS", {{"NFSLISTSS", std::move(quotes)}}}};
}

TEST(SymbolQuoteReply, Table) {
  // Through single_line an optional figure prints as None or as Some(...), so a figure that is
  // present can be told from one that is not, whatever its value.
  const auto show = [](const models::stock::SymbolQuote& q) {
    return fmt::format("{}/{}/{}/{}/{}/{}/{}/{}", q.symbol, q.istib_or_psb, util::single_line(q.market_type),
                       util::single_line(q.status), util::single_line(q.reference_price),
                       util::single_line(q.total_volume), util::single_line(q.last_price), q.unit);
  };
  struct Case {
    const char* name;
    Json record;
    std::string expected;
  };
  // The board is compared as text: just "3" sets the flag, while "03" and the empty text do not,
  // and a number is refused. Market codes 0, 20 and 30 have names; 2 reads as UnDefined without
  // failing. An optional figure may be null or absent alike, but the required `txun` is "missing"
  // when absent and of an "invalid type" when null. An integer price such as 780 is accepted and
  // becomes 780.0, while a volume of 1.5 is refused.
  const std::vector<Case> cases = {
      {"plain record", quote(), "2330/false/Common/None/None/None/None/1000"},
      {"board \"3\"", quote({{"bord", "3"}}), "2330/true/Common/None/None/None/None/1000"},
      {"board \"03\"", quote({{"bord", "03"}}), "2330/false/Common/None/None/None/None/1000"},
      {"board empty", quote({{"bord", ""}}), "2330/false/Common/None/None/None/None/1000"},
      {"board as number", quote({{"bord", 3}}), "error: invalid type: integer `3`, expected a string"},
      {"intraday odd", quote({{"lino", 20}}), "2330/false/IntradayOdd/None/None/None/None/1000"},
      {"fixing", quote({{"lino", 30}}), "2330/false/Fixing/None/None/None/None/1000"},
      {"unknown market code", quote({{"lino", 2}}), "2330/false/UnDefined/None/None/None/None/1000"},
      {"market code as text", quote({{"lino", "0"}}), "error: invalid type: string \"0\", expected i32"},
      {"figures present, price as integer, negative volume",
       quote({{"shar", 15}, {"refe", 780}, {"snvo", -1}, {"sndp", 161}}),
       "2330/false/Common/Some(15)/Some(780.0)/Some(-1)/Some(161.0)/1000"},
      {"figures null", quote({{"shar", nullptr}, {"refe", nullptr}, {"snvo", nullptr}}),
       "2330/false/Common/None/None/None/None/1000"},
      {"volume beyond 32 bits", quote({{"snvo", 5000000000LL}}),
       "2330/false/Common/None/None/Some(5000000000)/None/1000"},
      {"fractional volume", quote({{"snvo", 1.5}}),
       "error: invalid type: floating point `1.5`, expected i64"},
      {"unit missing", quote({{"txun", kAbsent}}), "error: missing field `txun`"},
      {"unit null", quote({{"txun", nullptr}}), "error: invalid type: null, expected i32"},
      {"time missing", quote({{"time", kAbsent}}), "error: missing field `time`"},
      {"price as text", quote({{"snop", "12"}}), "error: invalid type: string \"12\", expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is put under the single-quote key here, so the table itself needs to hold no more
    // than the quote.
    auto one = models::stock::read_symbol_quote(Json{{"NFSLISTS", c.record}});
    EXPECT_EQ(one ? show(*one) : "error: " + one.error().display(), c.expected);
  }
  // The snapshot's outer key does not count as a quote, even though the value below it would be
  // readable.
  EXPECT_EQ(models::stock::read_symbol_quote(Json{{"NFSLISTSS", quote()}}).error().display(), "查無資料");
}

TEST(SymbolQuoteReply, SnapshotTable) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // the symbols read, or "error: " + display
  };
  // An empty snapshot is a success with no quotes, whereas a missing list or an object in its
  // place is the no-data error. An unreadable second quote fails the whole snapshot, so a caller
  // does not get a part of the market without being told.
  const std::vector<Case> cases = {
      {"two quotes in order", snapshot_reply({quote({{"symb", "0050"}}), quote()}), "0050 2330"},
      {"empty list", snapshot_reply(Json::array()), ""},
      {"no inner key", Json{{"NFSLISTSS", Json::object()}}, "error: 查無資料"},
      {"inner value an object", snapshot_reply(quote()), "error: 查無資料"},
      {"no outer key", Json{{"NFSLISTS", quote()}}, "error: 查無資料"},
      {"second quote unreadable", snapshot_reply({quote(), quote({{"mark", nullptr}})}),
       "error: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = models::stock::read_symbol_snapshot(c.reply);
    std::string got;
    if (!list) {
      got = "error: " + list.error().display();
    } else {
      // Joins the symbols in the order of the list, with a space before all but the first, so the
      // text also proves that the order is kept.
      for (const auto& q : *list) got += (got.empty() ? "" : " ") + q.symbol;
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SymbolQuoteReply, TextForm) {
  // Picks values that are hard to print: a quote mark inside the symbol, prices with and without a
  // fraction, and one of 1e16.
  auto read = models::stock::read_symbol_quote(Json{{"NFSLISTS", quote({{"symb", "2330\""},
                                                                        {"bord", "3"},
                                                                        {"lino", 20},
                                                                        {"shar", 15},
                                                                        {"refe", 780.0},
                                                                        {"snul", 858.5},
                                                                        {"snvo", 12345},
                                                                        {"snbp", 1e16}})}});
  ASSERT_TRUE(read.has_value());
  // Prices print in their shortest plain form here: 780.0 loses its fraction and 1e16 is written
  // out in digits. The single-line form in the table above prints 780.0 instead. The quote mark in
  // the symbol is escaped.
  EXPECT_EQ(
      util::multi_line(*read),
      "SymbolQuote {\n    market: \"TAIEX\",\n    symbol: \"2330\\\"\",\n    istib_or_psb: true,\n"
      "    market_type: IntradayOdd,\n    status: 15,\n    reference_price: 780,\n    unit: 1000,\n"
      "    update_time: \"13:30:00\",\n    limitup_price: 858.5,\n    limitdown_price: None,\n"
      "    open_price: None,\n    high_price: None,\n    low_price: None,\n    last_price: None,\n"
      "    total_volume: 12345,\n    total_transaction: None,\n    total_value: None,\n    last_size: None,\n"
      "    last_transaction: None,\n    last_value: None,\n    bid_price: 10000000000000000,\n"
      "    bid_volume: None,\n    ask_price: None,\n    ask_volume: None,\n}");
}

// A maintenance object with every summary key and no positions.
Json maintenance_object(const Json& fields = Json::object()) {
  // The key behind each field can be read off the tests below: `dbor` is the margin value, `cror`
  // the short-sale value, `dbpr` the short-sale margin, `dbba` the collateral, `crpr` the loan
  // amount and `scrn` the ratio. `dbpr` is null on purpose: that key may be null without spoiling
  // the summary.
  return overlay({{"scvd", "2023/10/18"},
                  {"ptid", "26"},
                  {"comp", 6460},
                  {"dbor", 3000000000LL},
                  {"cror", 0},
                  {"dbpr", nullptr},
                  {"dbba", 12},
                  {"crpr", 1800000},
                  {"scrn", 166.5},
                  {"XPXFSINSS", {{"XPXFSINSS", Json::array()}}}},
                 fields);
}

// One position.
Json maintained(const Json& fields = Json::object()) {
  // Reads as 1000 shares of 2330 on margin (`txtr` 3) at a price of 500.5, with order number x0001
  // and a ratio of 150. Other figures are absent and read as None.
  return overlay(
      {{"symb", "2330"}, {"cixx", "x0001"}, {"txtr", 3}, {"txsh", 1000}, {"m2mp", 500.5}, {"m2tp", 150}},
      fields);
}

// Replaces the empty list of positions and leaves the summary as it is. `details` may be null or
// an object, to put a wrong kind where the list belongs.
Json with_details(Json details) {
  return maintenance_object({{"XPXFSINSS", {{"XPXFSINSS", std::move(details)}}}});
}

using kavro::testing::ScopedTimeZone;

// 2025-01-02 23:30 UTC: 07:30 on 2025-01-03 eight hours ahead of UTC.
std::chrono::system_clock::time_point evening_utc() {
  using namespace std::chrono;
  return sys_days{year{2025} / January / 2} + 23h + 30min;
}

TEST(MaintenanceReply, Table) {
  // A POSIX time zone text counts the hours west of Greenwich, so "CST-8" lies eight hours ahead
  // of UTC. Together with the fixed clock this makes the local date 2025-01-03 while the UTC date
  // is 2025-01-02; the two differ on purpose, so that a case can tell which one was used.
  const ScopedTimeZone tz("CST-8");
  const util::ScopedClock clock(evening_utc());
  // The summary is shown by two of its figures and followed by the number of positions. A summary
  // that fell back to zero thus reads "0/0.0", with the ratio still a floating point value.
  const auto show = [](const models::stock::MaintenanceData& d) {
    std::string out =
        fmt::format("{}/{}/{}/{}/{}/{}", d.date, d.branch_no, d.account, d.maintenance_summary.margin_value,
                    util::single_line(d.maintenance_summary.maintenance_ratio), d.maintenance_detail.size());
    for (const auto& p : d.maintenance_detail) {
      out += fmt::format(" {}:{}:{}:{}", p.stock_no, util::single_line(p.order_type),
                         util::single_line(p.price), util::single_line(p.quantity));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::optional<Json> value;
    std::string expected;
  };
  // Three rules meet here. Date, branch and account fall back one by one, so a `comp` beyond 64
  // bits changes the branch alone. The summary falls back as a whole: one missing or misread key
  // zeroes all of it. Positions are strict, and one bad entry fails the reply. `txtr` may be null
  // but not absent, and a list that is null is an error while one that is absent means no
  // positions. The fallback date is compact, 20250103, where the wire has slashes.
  const std::vector<Case> cases = {
      {"whole object", maintenance_object(), "2023/10/18/6460/26/3000000000/166.5/0"},
      {"identification absent: today's local date, the account's numbers",
       maintenance_object({{"scvd", kAbsent}, {"ptid", kAbsent}, {"comp", kAbsent}}),
       "20250103/1234/99/3000000000/166.5/0"},
      {"identification of another kind falls back as if absent",
       maintenance_object({{"scvd", 20231018}, {"ptid", Json::array({"26"})}, {"comp", "6460"}}),
       "20250103/1234/99/3000000000/166.5/0"},
      {"branch beyond 64 bits falls back", maintenance_object({{"comp", 18446744073709551615ULL}}),
       "2023/10/18/1234/26/3000000000/166.5/0"},
      {"negative branch", maintenance_object({{"comp", -5}}), "2023/10/18/-5/26/3000000000/166.5/0"},
      {"summary key missing: the zero summary", maintenance_object({{"dbor", kAbsent}}),
       "2023/10/18/6460/26/0/0.0/0"},
      {"summary key null: the zero summary", maintenance_object({{"crpr", nullptr}}),
       "2023/10/18/6460/26/0/0.0/0"},
      {"identification null falls back as if absent",
       maintenance_object({{"scvd", nullptr}, {"ptid", nullptr}, {"comp", nullptr}}),
       "20250103/1234/99/3000000000/166.5/0"},
      {"ratio as text: the zero summary", maintenance_object({{"scrn", "166.5"}}),
       "2023/10/18/6460/26/0/0.0/0"},
      {"ratio as integer", maintenance_object({{"scrn", 150}}), "2023/10/18/6460/26/3000000000/150.0/0"},
      {"object of a number: every fallback", Json(5), "20250103/1234/99/0/0.0/0"},
      {"positions in order",
       with_details({maintained(), maintained({{"symb", "2881"}, {"txtr", nullptr}, {"m2mp", nullptr}})}),
       "2023/10/18/6460/26/3000000000/166.5/2 2330:Some(Margin):Some(500.5):Some(1000) "
       "2881:None:None:Some(1000)"},
      {"unsupported and unknown order types",
       with_details({maintained({{"txtr", 5}}), maintained({{"txtr", 99}})}),
       "2023/10/18/6460/26/3000000000/166.5/2 2330:Some(UnSupported):Some(500.5):Some(1000) "
       "2330:Some(UnDefined):Some(500.5):Some(1000)"},
      {"position as array of thirteen",
       with_details(Json::array({Json::array({"2330", "x1", 0, 5, 1, 2, 3, 4.5, 6, 7, 8, 9, 10})})),
       "2023/10/18/6460/26/3000000000/166.5/1 2330:Some(Stock):Some(1.0):Some(5)"},
      {"no inner key: no positions", maintenance_object({{"XPXFSINSS", Json::object()}}),
       "2023/10/18/6460/26/3000000000/166.5/0"},
      {"no position list at all", maintenance_object({{"XPXFSINSS", kAbsent}}),
       "2023/10/18/6460/26/3000000000/166.5/0"},
      {"position list null", with_details(nullptr),
       "error: " + parse_error("invalid type: null, expected a sequence")},
      {"position list an object", with_details(maintained()),
       "error: " + parse_error("invalid type: map, expected a sequence")},
      {"order type absent", with_details(Json::array({maintained({{"txtr", kAbsent}})})),
       "error: " + parse_error("missing field `txtr`")},
      {"price as text", with_details({maintained(), maintained({{"m2mp", "500"}})}),
       "error: " + parse_error("invalid type: string \"500\", expected f64")},
      {"fractional order type", with_details(Json::array({maintained({{"txtr", 3.0}})})),
       "error: " + parse_error("invalid type: floating point `3.0`, expected i64")},
      {"array of twelve",
       with_details(Json::array({Json::array({"2330", "x1", 0, 5, 1, 2, 3, 4.5, 6, 7, 8, 9})})),
       "error: " + parse_error("invalid length 12, expected struct MaintenanceDetail with 13 elements")},
      {"no value", std::nullopt, "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The account "99" and branch "1234" differ from the 26 and 6460 of the record, so the
    // expected text shows which of the two sources each one came from. `value` can be empty, which
    // is an error and not a case for the fallbacks.
    auto data = models::stock::read_maintenance_data(c.value, "99", "1234");
    EXPECT_EQ(data ? show(*data) : "error: " + data.error().display(), c.expected);
  }
}

TEST(MaintenanceReply, TextForm) {
  // Here the fallback numbers equal those in the record, since this test is about the text form.
  // `txpr` is null and prints as a cost price of None.
  auto data = models::stock::read_maintenance_data(
      with_details(Json::array({maintained({{"dbba", 12.25}, {"crpr", 3000000000LL}, {"txpr", nullptr}})})),
      "26", "6460");
  ASSERT_TRUE(data.has_value()) << data.error().display();
  // The collateral of a position may have a fraction, 12.25, while that of the summary prints as
  // the integer 12. As in a quote's text form, a position's ratio of 150 has no decimal point, but
  // the summary's ratio of zero below prints as 0.0.
  EXPECT_EQ(
      util::multi_line(*data),
      "MaintenanceData {\n    date: \"2023/10/18\",\n    branch_no: \"6460\",\n    account: \"26\",\n"
      "    maintenance_summary: MaintenanceSummary {\n        margin_value: 3000000000,\n"
      "        shortsell_value: 0,\n        shortsell_margin: None,\n        collateral: 12,\n"
      "        margin_loan_amt: 1800000,\n        maintenance_ratio: 166.5,\n    },\n"
      "    maintenance_detail: [\n        MaintenanceDetail {\n            stock_no: \"2330\",\n"
      "            order_no: \"x0001\",\n            order_type: Margin,\n            quantity: 1000,\n"
      "            price: 500.5,\n            cost_price: None,\n            shortsell_margin: None,\n"
      "            collateral: 12.25,\n            margin_loan_amt: 3000000000,\n"
      "            maintenance_ratio: 150,\n            collateral_interest: None,\n"
      "            margin_interest: None,\n            shortsell_interest: None,\n        },\n    ],\n}");
  // Leaving out `dbor` alone makes the summary fall back, and then the collateral is None too,
  // although the object still carries `dbba` 12.
  auto zero = models::stock::read_maintenance_data(maintenance_object({{"dbor", kAbsent}}), "26", "6460");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(util::multi_line(*zero).ends_with(
      "    maintenance_summary: MaintenanceSummary {\n        margin_value: 0,\n        shortsell_value: 0,\n"
      "        shortsell_margin: None,\n        collateral: None,\n        margin_loan_amt: 0,\n"
      "        maintenance_ratio: 0.0,\n    },\n    maintenance_detail: [],\n}"));
}

TEST(InformationRequests, FramesAndTheUtcDate) {
  // Uses the same zone and moment as the maintenance table, where the local date was expected. The
  // requests must show 20250102 instead, the date in UTC.
  const ScopedTimeZone tz("CST-8");
  const util::ScopedClock clock(evening_utc());
  // The snapshot query belongs to no account, so its command is built by hand with the first two
  // parts empty in place of account_frame(). The certificate slot is empty as well, and the
  // request id "7" matches the other frames.
  const auto snapshot_frame = [](std::string_view market, std::vector<std::string> types) {
    const methods::Command<methods::QuerySymbolSnapshot> command{
        std::nullopt, std::nullopt, methods::new_symbol_snapshot_request(market, types), 1};
    return methods::frame_text(
        methods::prepare_request(methods::kSymbolSnapshotRequest, command, CertificateSlot{}), "7");
  };
  struct Case {
    const char* name;
    std::string frame;
    std::string expected;
  };
  // A request text is passed on as given: the leading space of " 2330" is still in `symb`. The
  // snapshot turns its names into numbers in the order they were given, so EtfAndEtn and Stock
  // become [3,0] and are not sorted. Its body has no `clerk`, `sett` or `sbdm`, which in the other
  // two come from the account and common parts.
  const std::vector<Case> cases = {
      {"maintenance",
       account_frame(methods::kMaintenanceRequest, kStockAccount, methods::new_maintenance_request("26")),
       R"({"_intf":"XCPRAL","_oprn":"MTMXPXFIAST","_requestID":"7"})"
       R"({"_json":1,"asac":"0","clerk":"32800","comp":"6460","domn":"1","mode":"0","ptid":"26","sbdm":"0","sett":"26","txcp":"1001"})"},
      // Dated in UTC: the previous day of a zone eight hours ahead.
      {"quote",
       account_frame(methods::kSymbolQuoteRequest, kStockAccount,
                     methods::new_symbol_quote_request(" 2330", "Fixing")),
       R"({"_intf":"TASBSComMgmt","_oprn":"GetNFSLists","_requestID":"7"})"
       R"({"_json":1,"clerk":"32800","comp":"6460","date":"20250102","domn":"1","lino":"30","sbdm":"0","sett":"26","symb":" 2330"})"},
      // No account part and no common part: "comp" and "domn" are the record's own.
      {"snapshot", snapshot_frame("IntradayOdd", {"EtfAndEtn", "Stock"}),
       R"({"_intf":"XCPRAL","_oprn":"JetXPJDXJOB","_requestID":"7"})"
       R"({"_json":1,"comp":"0","date":"20250102","domn":"1","file":"LISTS","jdst":"0","lino":"20","mode":"2",)"
       R"("peri":"0","ptid":"PUBLIC","revi":",[3,0]@JSON"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame, c.expected);
  }
  struct Code {
    const char* name;
    const char* code;
  };
  // Names must match exactly. Anything else, such as "Odd", a lower-case "fixing" or an empty
  // text, gives the code of Common without an error. A caller that wants unsupported markets
  // refused has to do so before it builds the request, as the market type test further down
  // expects.
  for (const auto& c : std::vector<Code>{{"Common", "0"},
                                         {"IntradayOdd", "20"},
                                         {"Fixing", "30"},
                                         {"Odd", "0"},
                                         {"fixing", "0"},
                                         {"", "0"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(methods::new_symbol_quote_request("2330", c.name).lino, c.code);
  }
  // The seven known names in their numeric order, 0 to 6, then one in the wrong case and one
  // repeated.
  const std::vector<std::string> every = {"Stock",     "CovertBond",      "Warrent",
                                          "EtfAndEtn", "BondWithWarrent", "ForeignStock",
                                          "CGS",       "stock",           "EtfAndEtn"};
  // The misspelt "stock" falls back to 0, the number of Stock, and the repeated EtfAndEtn is sent
  // twice: neither is dropped or reported.
  EXPECT_EQ(methods::new_symbol_snapshot_request("Common", every).revi, ",[0,1,2,3,4,5,6,0,3]@JSON");
  // An empty list stays empty in the request. It is not turned into the default of [0], which
  // belongs to a query without any list, as the snapshot tests below show.
  EXPECT_EQ(methods::new_symbol_snapshot_request("Common", {}).revi, ",[]@JSON");
}

TEST(QueryErrors, MessageErrorKeepsOnlyTheText) {
  const auto general =
      kavro_sdk::stock::error_into_message_error(KavroError(KavroError::EmptyTargetResponseError{}));
  // The text of the typed error is carried over, but the type is not: get_if no longer finds a
  // KavroError. Callers that branch on the error's type cannot do so after this conversion.
  EXPECT_EQ(general.display(), "查無資料");
  EXPECT_EQ(general.get_if<KavroError>(), nullptr);
  // The JSON error handed in leaves no trace; the result has the same text whichever field was
  // missing.
  EXPECT_EQ(kavro_sdk::stock::empty_response_error(util::JsonError::missing_field("x")).display(),
            "Empty response");
}

// ---- the frame against the fake gateway

class QueryFrameTest : public testing::LoggedInSdkTest {
 protected:
  // Picks the entry and timing lines out of everything captured, in the order they were logged, so
  // the tests can count them without being disturbed by lines of other parts of the SDK.
  std::vector<std::string> client_lines() {
    std::vector<std::string> out;
    for (const auto& line : capture_.sink().lines()) {
      if (line.target == "client") out.push_back(line.message);
    }
    return out;
  }
};

TEST_F(QueryFrameTest, SendsTheRequestAndLogsEntryAndTiming) {
  // The answer has to be set up before the query runs, since the call below waits for it. The
  // status is an empty object, which counts as success.
  gw().reply("WktXBFTXAcc",
             {{"status", Json::object()}, {"body", inventory_reply(Json::array({position()}))}}, 1);
  auto list = kavro_sdk::stock::inventories(*sdk_, kStockAccount);
  ASSERT_TRUE(list.has_value()) << list.error().display();
  EXPECT_EQ(list->size(), 1u);
  // The frame is read back on the gateway's side, which shows what was really sent. The operation
  // filter keeps the frames of the login out of the count.
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "WktXBFTXAcc"}});
  ASSERT_EQ(frames.size(), 1u);
  // The body equals that of the inventories case in the frame table except for `clerk`, which is
  // 32801 here and 32800 there.
  EXPECT_EQ(
      frames[0].params.dump(),
      R"({"_json":1,"clerk":"32801","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","txcp":"IK1SBB"})");
  const auto lines = client_lines();
  // Exactly two lines: the entry line with the account as the caller passed it, then the timing
  // line. The second is compared by its start alone.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[get inventories] account=Account { branch_no: \"6460\", account: \"26\", account_type: "
            "\"stock\", name: \"王小明\" }");
  EXPECT_TRUE(lines[1].starts_with("[inventory_result]: ")) << lines[1];
}

TEST_F(QueryFrameTest, FailuresOfChecksAndReplies) {
  struct Case {
    const char* name;
    // Puts the SDK into the state a case needs, after the login and before the query.
    std::function<void(kavro_sdk::KavroSdk&)> prepare;
    Json action;  // the gateway's answer; null: nothing must be sent
    Account account;
    std::string expected;
  };
  // The first four cases are refused by the SDK itself, so their action is null. An account that
  // is not known and one of another type share a message. In the status cases the gateway's
  // `cause` becomes the display text, and in the last one the connection is reset while the answer
  // is held back, which has to end the call with an error instead of leaving it waiting.
  const std::vector<Case> cases = {
      {"futopt account", [](auto&) {}, nullptr, kFutoptAccount, "帳號類別錯誤"},
      {"unknown account", [](auto&) {}, nullptr, Account{"6460", "99", "stock", ""}, "帳號類別錯誤"},
      {"logged out", [](auto& sdk) { sdk.set_logged_in(false); }, nullptr, kStockAccount, "Not Login Error"},
      {"permission missing",
       [](auto& sdk) { sdk.set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading}); },
       nullptr, kStockAccount, "此 API KEY 未授權該功能"},
      {"no data status", [](auto&) {},
       Json{{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無庫存"}}}}, kStockAccount, "查無庫存"},
      {"error status", [](auto&) {}, Json{{"status", {{"code", 5}, {"cause", "系統忙碌"}}}}, kStockAccount,
       "系統忙碌"},
      {"connection dropped", [](auto&) {}, Json{{"withhold", true}, {"then", "reset"}}, kStockAccount,
       "Unable to make method calls because underlying connection is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's steps by hand to give each case a new login, because a case may log the
    // SDK out, take permissions away or lose the connection. The last SetUp stays in place for the
    // TearDown that the test framework runs afterwards.
    TearDown();
    SetUp();
    // Has to come after SetUp, whose login would otherwise leave its own lines in front of the
    // ones checked below.
    capture_.sink().clear();
    c.prepare(*sdk_);
    // Without a planned answer the gateway is left alone, as a refused query must not reach it.
    if (!c.action.is_null()) gw().reply("RepXBBASLDR", c.action, 1);
    auto result = kavro_sdk::stock::bank_remain(*sdk_, c.account);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.expected);
    const auto lines = client_lines();
    // ASSERT guards the access to the first element. The entry line is expected in all cases, so
    // this query logs it before its checks, unlike the stock information queries further down.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("[bank remain] account=Account { "));
    if (c.action.is_null()) {
      // Refused before the send: no request and no timing line.
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_TRUE(gw().frames({{"oprn", "RepXBBASLDR"}}).empty());
    } else {
      // The timing line is written for a failed call too.
      ASSERT_EQ(lines.size(), 2u);
      // Entry and timing line share the name "bank remain"; the colon right after the bracket is
      // what marks the timing line.
      EXPECT_TRUE(lines[1].starts_with("[bank remain]: ")) << lines[1];
    }
  }
}

TEST_F(QueryFrameTest, NoLinesBelowInfoAndTheResultIsTheSame) {
  auto warn_sink = std::make_shared<log::CaptureSink>();
  // Swaps the fixture's sink for one that starts at Warn, so from here on the lines go to
  // warn_sink and `capture_` no longer shows them.
  log::set_sink(warn_sink, log::Level::Warn);
  gw().reply("RepXBBASLDR",
             {{"status", Json::object()}, {"body", unrealized_reply(Json::array({unrealized_record()}))}}, 1);
  auto list = kavro_sdk::stock::unrealized_gains_and_loses(*sdk_, kStockAccount);
  ASSERT_TRUE(list.has_value()) << list.error().display();
  EXPECT_EQ(list->size(), 1u);
  // Lines for other targets are allowed; the loop checks just that neither the entry nor the
  // timing line got through.
  for (const auto& line : warn_sink->lines()) EXPECT_NE(line.target, "client") << line.message;
}

TEST_F(QueryFrameTest, RealizedQueriesAreDatedByTheDayTradeInformation) {
  // Wraps a body in an answer with an empty status, the form of a successful reply.
  const auto ok = [](Json body) { return Json{{"status", Json::object()}, {"body", std::move(body)}}; };
  // Both answers must be ready before the call, because one query makes two requests. The
  // day-trade element carries 2025/01/03, a day later than the dates in the realized records, so
  // it is clear which date is used.
  gw().reply("RepXBIFSINS", ok(info_reply(Json::array({gauge(0, {{"ggdd", "2025/01/03"}})}))), 1);
  gw().reply("RepXBBOPLDR", ok(realized_reply({realized_record(), realized_record({{"opsh", 3000}})})), 1);
  auto groups = kavro_sdk::stock::realized_gains_and_loses_summary(*sdk_, kStockAccount);
  ASSERT_TRUE(groups.has_value()) << groups.error().display();
  // The records differ in quantity alone, so they fall into one group, with 1000 + 3000 = 4000.
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->at(0).start_date, "2025/01/03");
  EXPECT_EQ(groups->at(0).filled_qty, 4000);
  auto info = gw().wait_frames(1, 5s, {{"oprn", "RepXBIFSINS"}});
  auto realized = gw().wait_frames(1, 5s, {{"oprn", "RepXBBOPLDR"}});
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(realized.size(), 1u);
  // The first request asks for a fixed stock, 1101, although the caller named none: it is made for
  // the date in its reply.
  EXPECT_EQ(info[0].params["symb"], "1101");
  // That date goes into both date fields of the second request and, through start_date above, into
  // the summary.
  EXPECT_EQ(realized[0].params["agld"], "2025/01/03");
  EXPECT_EQ(realized[0].params["date"], "2025/01/03");
  auto lines = client_lines();
  // The first step logs its timing line before the entry line of the query it serves, so a reader
  // of the log sees the account after the first request is already done.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("[daytrade_and_stock_info]: "));
  EXPECT_TRUE(lines[1].starts_with("[realized gains and loses] account=Account { "));
  EXPECT_TRUE(lines[2].starts_with("[inventory_stock_detail_result]: "));

  // A failed pre-step ends the query with its message; the realized request is never sent.
  capture_.sink().clear();
  // A lone quota element gives the day-trade reader nothing to take a date from.
  gw().reply("RepXBIFSINS", ok(info_reply(Json::array({gauge(3)}))), 1);
  auto failed = kavro_sdk::stock::realized_gains_and_loses(*sdk_, kStockAccount);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "無資料");
  // The one frame is that of the first half of the test; a second would mean the query went on
  // without a date.
  EXPECT_EQ(gw().frames({{"oprn", "RepXBBOPLDR"}}).size(), 1u);
  lines = client_lines();
  // The first step still writes its timing line, and the query's entry line is absent because it
  // comes after that step.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[daytrade_and_stock_info]: "));
}

TEST_F(QueryFrameTest, RealizedQueriesRefuseAKeyWithoutAccountingBeforeThePreStep) {
  // Leaves a key that may trade but not query. The login stays in place, so the permission is the
  // one thing missing.
  sdk_->set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading});
  auto plain = kavro_sdk::stock::realized_gains_and_loses(*sdk_, kStockAccount);
  auto summary = kavro_sdk::stock::realized_gains_and_loses_summary(*sdk_, kStockAccount);
  // Takes the address of each error, or null where a query succeeded by mistake; the ASSERT then
  // stops the test before the pointer is used.
  for (const auto* error : {plain ? nullptr : &plain.error(), summary ? nullptr : &summary.error()}) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->display(), "此 API KEY 未授權該功能");
  }
  // The day-trade information query needs no permission of its own, so without an earlier check
  // its request would have gone out. This shows that the permission is checked ahead of both
  // requests.
  EXPECT_TRUE(gw().frames({{"oprn", "RepXBIFSINS"}}).empty());
  EXPECT_TRUE(gw().frames({{"oprn", "RepXBBOPLDR"}}).empty());
}

TEST_F(QueryFrameTest, SettlementPeriodAndEntryLine) {
  struct Case {
    std::string range;
    const char* peri;
  };
  // A reply with an empty list of days is enough, as the test is about the request and the log
  // line.
  const Json reply = {{"status", Json::object()}, {"body", settlement_reply(Json::array())}};
  // "3d" alone is turned into the period "5". Everything else, also "3D" and "3d" with a space
  // behind it, gives "0" without an error, so a mistyped range changes the answer rather than
  // failing.
  for (const auto& c : std::vector<Case>{{"3d", "5"}, {"0d", "0"}, {"3D", "0"}, {"", "0"}, {"3d ", "0"}}) {
    SCOPED_TRACE(c.range);
    capture_.sink().clear();
    // The gateway keeps the frames of the earlier rounds, so a round counts from here and waits
    // for one more.
    const auto before = gw().frames({{"oprn", "RepXBBOPLDR"}}).size();
    gw().reply("RepXBBOPLDR", reply, 1);
    auto data = kavro_sdk::stock::query_settlement(*sdk_, kStockAccount, c.range);
    ASSERT_TRUE(data.has_value()) << data.error().display();
    auto frames = gw().wait_frames(static_cast<int>(before) + 1, 5s, {{"oprn", "RepXBBOPLDR"}});
    ASSERT_EQ(frames.size(), before + 1);
    // The newest frame is the last one. Its `_oxtp` is checked as well, because the realized query
    // uses the same operation name with 301.
    EXPECT_EQ(frames.back().params["peri"], c.peri);
    EXPECT_EQ(frames.back().params["_oxtp"], "300");
    const auto lines = client_lines();
    ASSERT_EQ(lines.size(), 1u);  // no timing line
    EXPECT_TRUE(lines[0].starts_with("[query_settlement] account=Account { "));
    // The range is logged as the caller wrote it, trailing space included, not as the period that
    // was sent.
    EXPECT_TRUE(lines[0].ends_with(" }, range=\"" + c.range + "\"")) << lines[0];
  }
}

// ---- the information queries and the maintenance query against the fake gateway

TEST_F(QueryFrameTest, MaintenanceSendsItsRequestAndReadsTheReplyShapes) {
  // Adds one position to the plain object, so that the count in `expected` proves the list was
  // read and not just the date.
  const Json object = maintenance_object({{"XPXFSINSS", {{"XPXFSINSS", {maintained()}}}}});
  struct Case {
    const char* name;
    Json body;
    std::string expected;  // date and number of positions, or "error: " + display
  };
  // The object may stand under XPXFIAST or be the single element of an array. A text, a number or
  // a longer array is an empty response, while an object that lacks the key, or has null under it,
  // is no data. The two messages thus tell a reply of the wrong kind from one with nothing in it.
  const std::vector<Case> cases = {
      {"object", Json{{"XPXFIAST", object}}, "2023/10/18 1"},
      {"wrapper as an array of one", Json::array({object}), "2023/10/18 1"},
      {"text reply", Json("x"), "error: Empty response"},
      {"number reply", Json(3), "error: Empty response"},
      {"array of two", Json::array({object, 1}), "error: Empty response"},
      {"no wrapper key", Json{{"XPXFSINSS", 1}}, "error: 查無資料"},
      {"wrapper null", Json{{"XPXFIAST", nullptr}}, "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.sink().clear();
    const auto before = gw().frames({{"oprn", "MTMXPXFIAST"}}).size();
    // The answer has no status part at all, and the query must still read the body.
    gw().reply("MTMXPXFIAST", {{"body", c.body}}, 1);
    auto data = kavro_sdk::stock::maintenance(*sdk_, kStockAccount);
    EXPECT_EQ(data ? fmt::format("{} {}", data->date, data->maintenance_detail.size())
                   : "error: " + data.error().display(),
              c.expected);
    auto frames = gw().wait_frames(static_cast<int>(before) + 1, 5s, {{"oprn", "MTMXPXFIAST"}});
    // The request goes out once in each round and is the same for good and bad replies, since the
    // failures here arise in the reading.
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(
        frames.back().params.dump(),
        R"({"_json":1,"asac":"0","clerk":"32801","comp":"6460","domn":"1","mode":"0","ptid":"26","sbdm":"0","sett":"26","txcp":"1001"})");
    const auto lines = client_lines();
    // Both lines are there for the failed readings too. The timing line has the same name as the
    // entry line and differs by the colon.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "[maintenance] account=Account { branch_no: \"6460\", account: \"26\", account_type: "
              "\"stock\", name: \"王小明\" }");
    EXPECT_TRUE(lines[1].starts_with("[maintenance]: ")) << lines[1];
  }
  // Done last, as the fixture's SDK keeps the reduced permissions from here on. The gateway has no
  // answer prepared, and the query must be refused without one.
  sdk_->set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading});
  auto refused = kavro_sdk::stock::maintenance(*sdk_, kStockAccount);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "此 API KEY 未授權該功能");
}

// The lines of a target other than "client", as "level message".
std::vector<std::string> lines_of(const log::CaptureSink& sink, std::string_view target) {
  // Puts the level in front as its number, so that one comparison covers the level, the text and
  // the count of the lines.
  std::vector<std::string> out;
  for (const auto& line : sink.lines()) {
    if (line.target == target)
      out.push_back(fmt::format("{} {}", static_cast<int>(line.level), line.message));
  }
  return out;
}

TEST_F(QueryFrameTest, QuotaAndDayTradeNeedNoPermissionAndLogAtDebug) {
  // An API key whose permission set lacks stock accounting.
  sdk_->set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading});
  // One list that serves both queries: the quota reader takes the 10, the day-trade reader the 7,
  // each passing over the other's element.
  const Json body = info_reply({gauge(3, {{"ggso", 10}}), gauge(0, {{"gglo", 7}})});
  struct Case {
    const char* name;
    // Both queries return records of different types, so each is wrapped to give a text. The
    // figures are read without a check, which holds as long as the body above contains them.
    std::function<std::string(kavro_sdk::KavroSdk&, const Account&)> run;
    std::string entry;
    std::string timing;
    std::string expected;
  };
  // The two queries name their lines differently: the quota query enters as "margin_quota" but
  // times itself as "margin loan quota", whereas the other uses one name for both.
  const std::vector<Case> cases = {
      {"margin_quota",
       [](auto& sdk, const Account& a) {
         auto r = kavro_sdk::stock::margin_quota(sdk, a, "");
         return r ? fmt::format("quota {}", *r->shortsell_orig_quota) : "error: " + r.error().display();
       },
       "[margin_quota]", "[margin loan quota]: ", "quota 10"},
      {"daytrade_and_stock_info",
       [](auto& sdk, const Account& a) {
         auto r = kavro_sdk::stock::daytrade_and_stock_info(sdk, a, "");
         return r ? fmt::format("precollect {}", *r->precollect_single) : "error: " + r.error().display();
       },
       "[daytrade_and_stock_info]", "[daytrade_and_stock_info]: ", "precollect 7"},
  };
  const std::string debug = std::to_string(static_cast<int>(log::Level::Debug)) + " ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.sink().clear();
    const auto before = gw().frames({{"oprn", "RepXBIFSINS"}}).size();
    gw().reply("RepXBIFSINS", {{"status", Json::object()}, {"body", body}}, 1);
    EXPECT_EQ(c.run(*sdk_, kStockAccount), c.expected);
    auto frames = gw().wait_frames(static_cast<int>(before) + 1, 5s, {{"oprn", "RepXBIFSINS"}});
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().params["symb"], "");  // the symbol goes out unchecked
    // The entry line has its own target and the level Debug, and carries neither the account nor
    // the symbol. The vector comparison also rules out a second line for that target.
    EXPECT_EQ(lines_of(capture_.sink(), kStockInfoTarget), std::vector<std::string>{debug + c.entry});
    const auto lines = client_lines();
    // For the target "client" there is just the timing line, in contrast to the inventory and bank
    // queries, which log their entry there too.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.timing)) << lines[0];

    // A refused account: no line at all, nothing sent.
    capture_.sink().clear();
    // A futopt account is refused before the entry line, the reverse of the bank query, where the
    // entry line comes first.
    EXPECT_EQ(c.run(*sdk_, kFutoptAccount), "error: 帳號類別錯誤");
    EXPECT_TRUE(capture_.sink().lines().empty());
    // The round's own request is included in before + 1, so the refused call has added nothing.
    EXPECT_EQ(gw().frames({{"oprn", "RepXBIFSINS"}}).size(), before + 1);
  }
}

TEST_F(QueryFrameTest, QuoteAndSnapshotMarketTypes) {
  const Json quote_body = {{"NFSLISTS", quote()}};
  const Json snapshot_body = snapshot_reply({quote(), quote({{"symb", "0050"}})});
  struct Case {
    std::optional<MarketType> market_type;
    const char* lino;  // nullptr: refused before sending
  };
  // No market type means Common. Of the named ones just Common, IntradayOdd and Fixing are
  // accepted; the others are refused here although the request builder would quietly give them
  // "0".
  const std::vector<Case> cases = {
      {std::nullopt, "0"},           {MarketType::Common, "0"},          {MarketType::IntradayOdd, "20"},
      {MarketType::Fixing, "30"},    {MarketType::Odd, nullptr},         {MarketType::Emg, nullptr},
      {MarketType::EmgOdd, nullptr}, {MarketType::UnSupported, nullptr}, {MarketType::UnDefined, nullptr},
  };
  // Built from the UTC date in its compact form, since this test runs with the real clock and
  // cannot write the date out.
  const std::string today = util::format_date(util::utc_today(), util::DateForm::Compact);
  for (const auto& c : cases) {
    const std::string name = util::single_line(c.market_type);
    SCOPED_TRACE(name);
    capture_.sink().clear();
    // Both operations are counted before the round, because the frames of earlier rounds stay on
    // the gateway and a refused round must not add one.
    const auto quotes_before = gw().frames({{"oprn", "GetNFSLists"}}).size();
    const auto snapshots_before = gw().frames({{"oprn", "JetXPJDXJOB"}}).size();
    // Answers are set up for accepted types alone. A refused type uses none, so an answer prepared
    // for it would be left waiting and could be taken by a later round.
    if (c.lino != nullptr) {
      gw().reply("GetNFSLists", {{"status", Json::object()}, {"body", quote_body}}, 1);
      gw().reply("JetXPJDXJOB", {{"status", Json::object()}, {"body", snapshot_body}}, 1);
    }
    auto one = kavro_sdk::stock::query_symbol_quote(*sdk_, kStockAccount, "2330", c.market_type);
    auto many = kavro_sdk::stock::query_symbol_snapshot(*sdk_, kStockAccount, c.market_type, std::nullopt);
    const auto debug_lines = lines_of(capture_.sink(), kStockInfoTarget);
    const std::string debug = std::to_string(static_cast<int>(log::Level::Debug)) + " ";
    // These lines are expected for refused types as well, so the entry is logged before the market
    // type is judged. An absent list of stock types prints as None.
    EXPECT_EQ(debug_lines,
              (std::vector<std::string>{
                  debug + "[query_symbol_quote] symbol: 2330, market_type: " + name,
                  debug + "[query_symbol_snapshot] market_type: " + name + ", stock_types: None"}));
    // A refused type fails both queries with the same text, writes no timing line and sends
    // nothing. The round ends here, as there are no results or frames to check.
    if (c.lino == nullptr) {
      ASSERT_FALSE(one.has_value());
      ASSERT_FALSE(many.has_value());
      EXPECT_EQ(one.error().display(), "不支援此 MarketType");
      EXPECT_EQ(many.error().display(), "不支援此 MarketType");
      EXPECT_TRUE(client_lines().empty());
      EXPECT_EQ(gw().frames({{"oprn", "GetNFSLists"}}).size(), quotes_before);
      EXPECT_EQ(gw().frames({{"oprn", "JetXPJDXJOB"}}).size(), snapshots_before);
      continue;
    }
    ASSERT_TRUE(one.has_value()) << one.error().display();
    ASSERT_TRUE(many.has_value()) << many.error().display();
    EXPECT_EQ(one->symbol, "2330");
    // The list must have both quotes before the second is accessed; its symbol shows that the
    // order of the reply is kept.
    ASSERT_EQ(many->size(), 2u);
    EXPECT_EQ(many->at(1).symbol, "0050");
    auto quote_frames = gw().wait_frames(static_cast<int>(quotes_before) + 1, 5s, {{"oprn", "GetNFSLists"}});
    auto snapshot_frames =
        gw().wait_frames(static_cast<int>(snapshots_before) + 1, 5s, {{"oprn", "JetXPJDXJOB"}});
    ASSERT_EQ(quote_frames.size(), quotes_before + 1);
    ASSERT_EQ(snapshot_frames.size(), snapshots_before + 1);
    // Doubled braces are single ones in the result, because fmt takes a lone brace as the start of
    // a field. The two fields left to fill are the date and the market code.
    EXPECT_EQ(quote_frames.back().params.dump(),
              fmt::format(R"({{"_json":1,"clerk":"32801","comp":"6460","date":"{}","domn":"1","lino":"{}",)"
                          R"("sbdm":"0","sett":"26","symb":"2330"}})",
                          today, c.lino));
    // The caller gave no stock types, and the request asks for [0], the number of Stock. The
    // account is checked for this query, but its numbers are not part of the request.
    EXPECT_EQ(
        snapshot_frames.back().params.dump(),
        fmt::format(R"({{"_json":1,"comp":"0","date":"{}","domn":"1","file":"LISTS","jdst":"0","lino":"{}",)"
                    R"("mode":"2","peri":"0","ptid":"PUBLIC","revi":",[0]@JSON"}})",
                    today, c.lino));
    const auto lines = client_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[query_symbol_quote]: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[query_symbol_snapshot]: ")) << lines[1];
  }
  // The account check comes before the market-type rule, and before any line.
  capture_.sink().clear();
  // The market type Odd is chosen because it would be refused too: the account message proves
  // which of the two checks comes first.
  const Account unknown{"6460", "99", "stock", ""};
  EXPECT_EQ(kavro_sdk::stock::query_symbol_quote(*sdk_, unknown, "2330", MarketType::Odd).error().display(),
            "帳號類別錯誤");
  EXPECT_EQ(kavro_sdk::stock::query_symbol_snapshot(*sdk_, kFutoptAccount, MarketType::Odd, std::nullopt)
                .error()
                .display(),
            "帳號類別錯誤");
  EXPECT_TRUE(capture_.sink().lines().empty());
}

TEST_F(QueryFrameTest, SnapshotStockTypesAndReplyFailures) {
  capture_.sink().clear();
  gw().reply("JetXPJDXJOB", {{"status", Json::object()}, {"body", snapshot_reply(Json::array())}}, 1);
  // The types are given out of order and with Stock twice, to show that neither is tidied up on
  // the way to the gateway.
  auto empty = kavro_sdk::stock::query_symbol_snapshot(
      *sdk_, kStockAccount, MarketType::Fixing,
      std::vector<StockType>{StockType::EtfAndEtn, StockType::Stock, StockType::CovertBond,
                             StockType::Stock});
  ASSERT_TRUE(empty.has_value()) << empty.error().display();
  EXPECT_TRUE(empty->empty());
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "JetXPJDXJOB"}});
  ASSERT_EQ(frames.size(), 1u);
  // EtfAndEtn is 3, Stock 0 and CovertBond 1, so the four entries become 3, 0, 1, 0.
  EXPECT_EQ(frames[0].params["revi"], ",[3,0,1,0]@JSON");
  // at(0) throws if no such line was captured, which fails the test instead of reading past the
  // end. The list is printed with the names of the types, not with the numbers that are sent.
  EXPECT_EQ(lines_of(capture_.sink(), kStockInfoTarget).at(0),
            std::to_string(static_cast<int>(log::Level::Debug)) +
                " [query_symbol_snapshot] market_type: Some(Fixing), stock_types: Some([EtfAndEtn, Stock, "
                "CovertBond, "
                "Stock])");

  gw().reply("JetXPJDXJOB", {{"status", Json::object()}, {"body", snapshot_reply(Json::array())}}, 1);
  // An empty list is not the same as no list: it is sent as [], where an absent one is sent as
  // [0].
  ASSERT_TRUE(
      kavro_sdk::stock::query_symbol_snapshot(*sdk_, kStockAccount, std::nullopt, std::vector<StockType>{}));
  // The first snapshot's frame is still counted, so this waits for two and looks at the second.
  frames = gw().wait_frames(2, 5s, {{"oprn", "JetXPJDXJOB"}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].params["revi"], ",[]@JSON");

  // The call's failures come back unchanged, the reading's as their texts alone.
  struct Case {
    const char* name;
    Json action;
    std::string expected;
    bool typed;  // still a KavroError
  };
  // The first case fails in the call, because of the gateway's status, and the error keeps its
  // type. The other two get a good status and fail in the reading: a null list, and a quote whose
  // board is a number. Their errors have been reduced to texts.
  const std::vector<Case> cases = {
      {"no data status", Json{{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無行情"}}}},
       "查無行情", true},
      {"no list", Json{{"status", Json::object()}, {"body", Json{{"NFSLISTSS", nullptr}}}}, "查無資料",
       false},
      {"unreadable quote",
       Json{{"status", Json::object()}, {"body", snapshot_reply(Json::array({quote({{"bord", 3}})}))}},
       "invalid type: integer `3`, expected a string", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw().reply("JetXPJDXJOB", c.action, 1);
    auto failed = kavro_sdk::stock::query_symbol_snapshot(*sdk_, kStockAccount, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), c.expected);
    // Looks for the typed error inside the general one; finding none is right for the failures of
    // the reading, so the result is compared with `typed` rather than required.
    EXPECT_EQ(failed.error().get_if<KavroError>() != nullptr, c.typed);
  }
}

}  // namespace
}  // namespace kavro

// The futures/options accounting queries: their request frames byte for byte, the reading of the
// equity, position and close-record replies (derived amounts, reader messages, positional forms,
// spread legs, journal entries) with their text forms, and the operations against the fake gateway
// process (checks before anything is sent, the no-data status, entry and timing lines).

#include <fake_gateway.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/futopt/futopt_inventory.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/futopt_accounting.h"
#include "logged_in_sdk.h"
#include "logging/log.h"
#include "test_accounts.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using models::auth::Account;
using util::Json;
using namespace std::chrono_literals;
namespace req = methods::futopt;
namespace fo = models::futopt;

using testing::account_frame;
using testing::kFutoptAccount;
using testing::kStockAccount;

// ---- request frames

TEST(FutoptAccountingRequests, FramesByteForByte) {
  // Frame keys come out in alphabetical order, so this run of three can be pasted whole wherever
  // no other key sorts between them. The close-record frames cannot use it: "date" and "date1"
  // fall between "comp" and "domn", so those cases spell out the clerk and comp pair and place
  // "domn" after the dates.
  constexpr const char* kCommon = R"("clerk":"32800","comp":"6461","domn":"2")";
  struct Case {
    const char* name;
    std::string frame;
    std::string expected;
  };
  // The expected texts go through fmt, so a doubled brace stands for one literal brace and the
  // lone {} takes the common part. Each frame is two JSON objects back to back, header first and
  // parameters second, with nothing between them. The close-record start date "20240401x" is not a
  // valid date and must still arrive unchanged, which pins that the request builder neither checks
  // nor reformats it.
  const std::vector<Case> cases = {
      {"equity", account_frame(req::kEquityRequest, kFutoptAccount, req::EquityRequest{}),
       fmt::format(
           R"({{"_intf":"TAOBBInvMgmt","_oprn":"GetCAFMAFun","_requestID":"7"}})"
           R"({{"_json":1,"bkma":"0",{},"qcategory":"200","qlookup":"1","sbdm":"0","sett":"1234567"}})",
           kCommon)},
      {"close records with an end date",
       account_frame(req::kCloseRecordRequest, kFutoptAccount,
                     req::new_inventory_request("2024/04/01", "2024/04/30")),
       fmt::format(R"({{"_intf":"TAOBBInvMgmt","_oprn":"GetOBBInvoi","_requestID":"7"}})"
                   R"({{"_json":1,{},"date":"2024/04/01","date1":"2024/04/30","domn":"2","dwel":3,)"
                   R"("qcategory":"9","qlookup":"31","sbdm":"0","sett":"1234567"}})",
                   R"("clerk":"32800","comp":"6461")")},
      {"close records without one: no date1, the start as given",
       account_frame(req::kCloseRecordRequest, kFutoptAccount,
                     req::new_inventory_request("20240401x", std::nullopt)),
       fmt::format(R"({{"_intf":"TAOBBInvMgmt","_oprn":"GetOBBInvoi","_requestID":"7"}})"
                   R"({{"_json":1,{},"date":"20240401x","domn":"2","dwel":3,)"
                   R"("qcategory":"9","qlookup":"31","sbdm":"0","sett":"1234567"}})",
                   R"("clerk":"32800","comp":"6461")")},
      {"hybrid positions", account_frame(req::kPositionRequest, kFutoptAccount, req::HybridPositionRequest{}),
       fmt::format(R"({{"_intf":"TAOBBInvMgmt","_oprn":"GetOBBPosit","_requestID":"7"}})"
                   R"({{"_json":1,{},"qcategory":"800","sbdm":"0","sett":"1234567"}})",
                   kCommon)},
      // qlookup a number here, a text in the other two.
      {"single positions", account_frame(req::kPositionRequest, kFutoptAccount, req::SinglePositionRequest{}),
       fmt::format(
           R"({{"_intf":"TAOBBInvMgmt","_oprn":"GetOBBPosit","_requestID":"7"}})"
           R"({{"_json":1,{},"dwel":4,"lino":0,"polt":1,"polt1":99999,"qcategory":"100","qlookup":31,)"
           R"("sbdm":"0","sett":"1234567"}})",
           kCommon)},
  };
  // The trace adds the case name to a failure message, since the loop shares one expectation line
  // between the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame, c.expected);
  }
}

// A result summarised in one text: the records' key values, or "error: " + the display text.
template <typename T, typename Show>
std::string summary(const std::expected<std::vector<T>, KavroError>& result, Show&& show) {
  // An error replaces the whole summary, so a case whose second record is bad also shows that the
  // first, readable record is not handed out.
  if (!result) return "error: " + result.error().display();
  std::string out = fmt::format("{}:", result->size());
  for (const auto& r : *result) out += " " + show(r);
  return out;
}

// One-line text form of a single value. Optional values show as None or Some(...), and whole
// floats keep their ".0", so the tables can tell an absent value from a zero.
template <typename V>
std::string text(const V& v) {
  return util::single_line(v);
}

// ---- margin equity

Json equity_row(Json fields = Json::object()) {
  // Holds just the four keys an equity row cannot do without; the amounts are optional and read as
  // 0 when absent or null. The given fields are merged by update, so a caller can add or replace a
  // key but not remove one. To leave a required key out, a case builds its row by hand.
  Json out = {{"date", "2024/04/08"}, {"comp", 6460}, {"sett", 1234567}, {"curr", "TWD"}};
  out.update(fields);
  return out;
}

// The list sits two levels deep under the same name, so {"CAFMAFUNS": {"CAFMAFUNS": [...]}} is a
// readable reply. The cases rely on both levels: an absent inner key is "no data", while an inner
// value of the wrong type is a reading error.
Json equity_reply(Json rows) {
  return {{"CAFMAFUNS", {{"CAFMAFUNS", std::move(rows)}}}};
}

// Most amounts are a difference of a debit and a credit value, but which side is subtracted
// depends on the item. Balances, equity and profit take dbor less cror (1000 - 300 = 700), while
// the margins, fee and tax take credit less debit (900 - 100 = 800). Each input pair gives a
// distinct difference, so a swapped sign or a wrong pair shows up in the expected text.
TEST(EquityReply, DerivedAmountsFollowEachItemsSign) {
  // Some values do not follow the simple pair rule. The fee adds two pairs, (40 - 3) + (60 - 5) =
  // 92. Excess margin is today's equity less the initial margin, 8000 - 800 = 7200. Disgorgement
  // is cror1006 alone, so the 999 in dbvl1006 must not show. The lots are crossed: buy_lot is
  // cror60001 (4) and sell_lot is dbor60001 (6). The two 888 values must leave no mark on the
  // output.
  const Json row = equity_row(
      {{"dbor0", 1000},   {"cror0", 300},    {"dbor90", 5000},   {"cror90", 1200},     {"dbor500", 100},
       {"cror500", 900},  {"dbpr500", 50},   {"crpr500", 650},   {"dbvl500", 20},      {"crvl500", 520},
       {"dbor900", 9000}, {"cror900", 1000}, {"dbor1", 400},     {"cror1", 150},       {"dbor14", 3},
       {"cror14", 40},    {"dbor10", 5},     {"cror10", 60},     {"dbor20", 2},        {"cror20", 30},
       {"dbor70", 11},    {"cror70", 13},    {"dbor1000", 7000}, {"cror1000", 100},    {"dbvl1006", 999},
       {"cror1006", 77},  {"dbor1060", 250}, {"cror1060", 50},   {"dbor1070", 311900}, {"cror1070", 505000},
       {"dbor60", 600},   {"cror60", 100},   {"dbor360", 360},   {"cror360", 60},      {"dbor60001", 6},
       {"cror60001", 4},  {"dbif500", 888},  {"crif500", 888}});
  auto list = fo::equities_from_reply(equity_reply(Json::array({row})));
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  // The whole text is compared rather than single fields, so the order of the keys in the output
  // is part of what is fixed here.
  EXPECT_EQ(
      fo::equity_compact_json(list->at(0)),
      R"({"date":"2024/04/08","branch_no":"6460","account":"1234567","currency":"TWD",)"
      R"("yesterday_balance":700.0,"today_balance":3800.0,"initial_margin":800.0,"maintenance_margin":600.0,)"
      R"("clearing_margin":500.0,"today_equity":8000.0,"today_deposit":400.0,"today_withdrawal":150.0,)"
      R"("today_trading_fee":92.0,"today_trading_tax":28.0,"receivable_premium":11.0,"payable_premium":13.0,)"
      R"("excess_margin":7200.0,"available_margin":6900.0,"disgorgement":77.0,"opt_pnl":200.0,)"
      R"("opt_value":-193100.0,"opt_long_value":311900.0,"opt_short_value":505000.0,)"
      R"("fut_realized_pnl":500.0,"fut_unrealized_pnl":300.0,"buy_lot":4.0,"sell_lot":6.0})");
}

TEST(EquityReply, Table) {
  // Positional form of a row: the 4 leading values plus 38 amounts make the 42 elements the reader
  // expects. Index 1 of the amounts is cror0, so this row must read with a yesterday balance of 0
  // - 5 = -5.0, and the nulls around it count as 0.
  const Json as_array = [] {
    Json out = Json::array({"2024/04/08", 6460, 1234567, "TWD"});
    for (int i = 0; i < 38; ++i) out.push_back(i == 1 ? Json(5) : Json(nullptr));  // cror0 5
    return out;
  }();
  // One value short and one value too many are tested apart because the reader words the two
  // failures differently: 41 values name the expected struct and its size, 43 values complain
  // about extra elements.
  Json short_array = as_array;
  short_array.erase(short_array.end() - 1);
  Json long_array = as_array;
  long_array.push_back(1);
  // Shows one directly derived amount and one that builds on two others, which is enough to see
  // whether nulls, signs and row order were handled.
  const auto show = [](const fo::Equity& e) {
    return fmt::format("{}/{}/{}/{}", e.branch_no, e.account, text(e.yesterday_balance),
                       text(e.excess_margin));
  };
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // Excess margin in the third case is (0 - 10) - (0 - 2.5) = -7.5. A lone row is wrapped in
  // Json::array because a brace list holding one Json value may, depending on the compiler, be
  // taken as a copy of that value instead of a list of one. The row without date and curr reports
  // date, the earlier of the two in the reader's order, not in the order of the reply's keys.
  const std::vector<Case> cases = {
      {"texts only: every amount 0", equity_reply(Json::array({equity_row()})), "1: 6460/1234567/0.0/0.0"},
      {"credit alone, null debit, unknown key",
       equity_reply(Json::array({equity_row({{"cror0", 5}, {"dbor0", nullptr}, {"x", 1}})})),
       "1: 6460/1234567/-5.0/0.0"},
      {"excess margin is equity less initial margin",
       equity_reply(Json::array({equity_row({{"cror900", 10}, {"dbor500", 2.5}})})),
       "1: 6460/1234567/0.0/-7.5"},
      {"two rows in order, array form", equity_reply({equity_row({{"comp", 1}}), as_array}),
       "2: 1/1234567/0.0/0.0 6460/1234567/-5.0/0.0"},
      {"empty list", equity_reply(Json::array()), "0:"},
      {"comp as text", equity_reply(Json::array({equity_row({{"comp", "6460"}})})),
       "error: invalid type: string \"6460\", expected f64"},
      {"amount as text", equity_reply(Json::array({equity_row({{"dbor1", "1"}})})),
       "error: invalid type: string \"1\", expected f64"},
      {"first missing key by table order", equity_reply(Json::array({Json{{"comp", 1}, {"sett", 2}}})),
       "error: missing field `date`"},
      {"bad second row: no partial list", equity_reply({equity_row(), equity_row({{"curr", nullptr}})}),
       "error: invalid type: null, expected a string"},
      {"41 values", equity_reply(Json::array({short_array})),
       "error: invalid length 41, expected struct EquityInner with 42 elements"},
      {"43 values", equity_reply(Json::array({long_array})),
       "error: invalid length 43, expected fewer elements in array"},
      {"row as text", equity_reply({"x"}), "error: invalid type: string \"x\", expected struct EquityInner"},
      {"no list", Json{{"CAFMAFUNS", Json::object()}}, "error: 查無資料"},
      {"list is an object", equity_reply(Json::object()), "error: invalid type: map, expected a sequence"},
  };
  // The show function runs just for lists that were read; for the error cases the summary is the
  // reader's message and must match it in full.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(fo::equities_from_reply(c.reply), show), c.expected);
  }
}

TEST(EquityText, JsonFormsWithTheirNumberRules) {
  // The values sit on both sides of the points where the number format changes. Each is placed in
  // an amount whose other operand is absent, so the derived figure equals the input, apart from
  // the last pair, which is there to overflow.
  auto list = fo::equities_from_reply(
      equity_reply(Json::array({equity_row({{"date", "a\"b\\c\n\t\x01\x7f 日"},
                                            {"dbor0", 1e16},     // exponent from 1e16 up
                                            {"dbor90", 9.5e15},  // below it, plain
                                            {"dbor1", 1e-7},     // exponent below 1e-5
                                            {"cror1", 0.00001},  // 1e-5 itself plain
                                            {"dbor70", 7},       // whole: ".0"
                                            {"dbor1000", 1.7e308},
                                            {"cror1000", -1.7e308}})})));  // overflow: not finite
  ASSERT_TRUE(list.has_value()) << list.error().display();
  const auto& e = list->at(0);
  const std::string compact = fo::equity_compact_json(e);
  EXPECT_TRUE(compact.starts_with(R"({"date":"a\"b\\c\n\t\u0001)"
                                  "\x7f"
                                  R"( 日","branch_no":"6460",)"))
      << compact;
  // 1e16 is the first value written with an exponent; 9.5e15 lies under it and is written out in
  // full with a trailing ".0".
  EXPECT_NE(compact.find(R"("yesterday_balance":1e16,"today_balance":9500000000000000.0,)"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("today_deposit":1e-7,"today_withdrawal":0.00001,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("receivable_premium":7.0,"payable_premium":0.0,)"), std::string::npos);
  // 1.7e308 less -1.7e308 exceeds the range of a double and becomes infinity. JSON has no
  // infinity, so the form writes null instead of an invalid number.
  EXPECT_NE(compact.find(R"("available_margin":null,)"), std::string::npos);

  const std::string indented = fo::equity_indented_json(e);
  // The indented form uses the same escapes as the compact one and differs in its layout: two
  // spaces of indent and a space after each colon.
  EXPECT_TRUE(indented.starts_with(
      "{\n  \"date\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f 日\",\n  \"branch_no\": \"6460\",\n"))
      << indented;
  EXPECT_TRUE(indented.ends_with(",\n  \"buy_lot\": 0.0,\n  \"sell_lot\": 0.0\n}")) << indented;
  // 27 fields on a line each plus the two brace lines make 29 lines. The last one has no line
  // break after it, which leaves 28.
  EXPECT_EQ(std::count(indented.begin(), indented.end(), '\n'), 28);
}

// ---- single positions

Json futopt_position(Json fields = Json::object()) {
  // These eleven keys are the ones a single-position record must have; the rest of its keys are
  // optional. The hybrid records are built from the same base, so a change here moves the expected
  // texts of both position tables.
  Json out = {{"date", "2024/04/08"}, {"comp", 6460},   {"sett", 1234567}, {"coli", 1}, {"comm", "l0001"},
              {"symb", "FITX"},       {"exdt", 202404}, {"losh", 1},       {"lots", 2}, {"polt", 1},
              {"pric", 20362}};
  for (auto& [k, v] : fields.items()) {
    // A discarded value marks a key to take out. Null could not serve as that mark, because null
    // is itself an input under test: "losh" as null and "losh" absent give two different errors.
    if (v.is_discarded()) {
      out.erase(k);
    } else {
      out[k] = v;
    }
  }
  return out;
}

// Passed as a field value to the record builders that check for it, it removes a required key from
// the base record. The equity and journal-entry builders merge by plain update and do not give it
// that meaning.
const Json kDropped = Json(Json::value_t::discarded);

// Single and hybrid positions arrive under the same doubled key, so one wrapper serves both. What
// tells them apart is the reader that is called, not the reply.
Json position_reply(Json records) {
  return {{"OBBPOSITS", {{"OBBPOSITS", std::move(records)}}}};
}

// The bar separates what is read nearly as it stands from what is derived. The market price is
// printed directly because it is a text already; passing it through the one-line form would add
// quotes.
std::string show_position(const fo::Position& p) {
  return fmt::format("{}/{}/{}/{}/{}|{}/{}/{}/{}/{}/{}", p.branch_no, text(p.strike_price), text(p.call_put),
                     text(p.buy_sell), text(p.price), text(p.profit_or_loss), p.market_price,
                     text(p.initial_margin), text(p.maintenance_margin), text(p.clearing_margin),
                     text(p.premium));
}

TEST(SinglePositionReply, Table) {
  // Summary of the unchanged base record left of the bar, and the four margin and premium zeros
  // right of it, so a case spells out just the parts its fields change.
  const std::string base = "6460/None/None/Buy/Some(20362.0)";
  const std::string zeros = "0.0/0.0/0.0/0.0";
  // 29 values in the reader's order, chosen so the derived amounts differ: profit 10 - 4 = 6,
  // margins 9 - 1 = 8, 8 - 1 = 7 and 7 - 2 = 5, premium 30 - 10 = 20. The pair 500 and 200 would
  // give a profit of 300, but the first pair is complete and wins. Of the two market prices the
  // later "101" is taken over "100".
  const Json as_array = Json::array(
      {"2024/04/08", 6460, 1234567, 1, "l0001", "FITX", 202404, 185000, 2, 2,   17.5, 2,     1,  0, "TWD",
       "100",        10,   4,       1, 9,       8,      1,      7,      2, 500, 200,  "101", 30, 10});
  Json array28 = as_array;
  array28.erase(array28.end() - 1);
  // Ends right after exdt. The next two places, stpr and capu, may be absent, so the reader passes
  // over them and stops at losh, the tenth value. That is why the message speaks of length 9
  // although 7 values were given.
  const Json array7(as_array.begin(), as_array.begin() + 7);
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // Strikes arrive multiplied by ten, 185000 meaning 18500.0. For capu, 0 reads as UnSupported,
  // null as None and 3 is an error, whereas an unknown losh such as 3 is accepted as UnSupported.
  // In the profit case the records give 1000 - 400 = 600, then 500 - 200 = 300 because joco360 is
  // absent, then 0 because neither pair is complete; half pairs are not mixed. 2147483648 is one
  // above the largest signed 32-bit value.
  const std::vector<Case> cases = {
      {"plain record, extra keys skipped",
       position_reply(Json::array({futopt_position({{"OBBPOSIT", Json::array()}, {"zz", 1}})})),
       "1: " + base + "|0.0/0.0/" + zeros},
      {"strike in tenths, codes",
       position_reply({futopt_position({{"stpr", 185000}, {"capu", 0}}),
                       futopt_position({{"capu", 1}, {"losh", 3}}),
                       futopt_position({{"capu", 2}, {"pric", 0}}),
                       futopt_position({{"capu", nullptr}, {"stpr", nullptr}})}),
       "4: 6460/Some(18500.0)/Some(UnSupported)/Buy/Some(20362.0)|0.0/0.0/" + zeros +
           " 6460/None/Some(Call)/UnSupported/Some(20362.0)|0.0/0.0/" + zeros +
           " 6460/None/Some(Put)/Buy/Some(0.0)|0.0/0.0/" + zeros + " " + base + "|0.0/0.0/" + zeros},
      {"profit: first pair when complete, else second, else 0; market price 1060 first",
       position_reply(
           {futopt_position({{"jodo360", 1000},
                             {"joco360", 400},
                             {"jodo1060", 500},
                             {"joco1060", 200},
                             {"jocd360", "100"},
                             {"jocd1060", "101"}}),
            futopt_position({{"jodo360", 1000}, {"jodo1060", 500}, {"joco1060", 200}, {"jocd360", "100"}}),
            futopt_position({{"jodo360", 1000}, {"joco1060", 200}})}),
       "3: " + base + "|600.0/101/" + zeros + " " + base + "|300.0/100/" + zeros + " " + base + "|0.0/0.0/" +
           zeros},
      {"margins joc minus jod, premium jod minus joc, missing operands 0",
       position_reply({futopt_position({{"joco500", 900},
                                        {"jodo500", 100},
                                        {"jocr500", 70},
                                        {"jodv500", 20},
                                        {"jodo70", 30},
                                        {"joco70", 10}}),
                       futopt_position({{"jodr500", 70}})}),
       "2: " + base + "|0.0/0.0/800.0/70.0/-20.0/20.0 " + base + "|0.0/0.0/0.0/-70.0/0.0/0.0"},
      {"array of 29 values", position_reply(Json::array({as_array})),
       "1: 6460/Some(18500.0)/Some(Put)/Sell/Some(17.5)|6.0/101/8.0/7.0/5.0/20.0"},
      {"empty list", position_reply(Json::array()), "0:"},
      {"capu outside 0..2", position_reply(Json::array({futopt_position({{"capu", 3}})})),
       "error: 3 parse CallPut to Enum error"},
      {"losh null", position_reply(Json::array({futopt_position({{"losh", nullptr}})})),
       "error: invalid type: null, expected i64"},
      {"losh missing", position_reply(Json::array({futopt_position({{"losh", kDropped}})})),
       "error: missing field `losh`"},
      {"comp as text", position_reply(Json::array({futopt_position({{"comp", "6460"}})})),
       "error: invalid type: string \"6460\", expected f64"},
      {"coli beyond 32 bits", position_reply(Json::array({futopt_position({{"coli", 2147483648LL}})})),
       "error: invalid value: integer `2147483648`, expected i32"},
      {"lots as float", position_reply(Json::array({futopt_position({{"lots", 1.0}})})),
       "error: invalid type: floating point `1.0`, expected i64"},
      {"jocd1060 as number", position_reply(Json::array({futopt_position({{"jocd1060", 101}})})),
       "error: invalid type: integer `101`, expected a string"},
      {"bad second record: no partial list",
       position_reply({futopt_position(), futopt_position({{"polt", kDropped}})}),
       "error: missing field `polt`"},
      {"28 values", position_reply(Json::array({array28})),
       "error: invalid length 28, expected struct PositionInner with 29 elements"},
      {"7 values: stpr and capu may end early, losh not", position_reply(Json::array({array7})),
       "error: invalid length 9, expected struct PositionInner with 29 elements"},
      {"record as text", position_reply({"x"}),
       "error: invalid type: string \"x\", expected struct PositionInner"},
      {"no OBBPOSITS", Json::object(), "error: 查無資料"},
      {"no inner OBBPOSITS", Json{{"OBBPOSITS", Json::object()}}, "error: 查無資料"},
      {"list is null", position_reply(nullptr), "error: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(fo::single_positions_from_reply(c.reply), show_position), c.expected);
  }
}

TEST(SinglePositionText, OptionalValuesBareAndFloatForms) {
  // The first record carries just the required keys, with empty texts and zeros, to show how
  // absent optional values print. The second record pushes the number forms to their limits. Its
  // strike of 1e17 becomes 1e16 after the division by ten.
  auto list = fo::single_positions_from_reply(position_reply({Json{{"date", ""},
                                                                   {"comm", ""},
                                                                   {"symb", ""},
                                                                   {"comp", 0},
                                                                   {"sett", 0},
                                                                   {"exdt", 0},
                                                                   {"coli", 0},
                                                                   {"lots", 0},
                                                                   {"polt", 0},
                                                                   {"losh", 1},
                                                                   {"pric", 17500}},
                                                              futopt_position({{"stpr", 1e17},
                                                                               {"capu", 1},
                                                                               {"pric", 0.5},
                                                                               {"ortr", 0},
                                                                               {"curr500", "TWD"},
                                                                               {"jodo360", 1e16},
                                                                               {"joco360", 0},
                                                                               {"jodo70", 1e-7}})}));
  ASSERT_TRUE(list.has_value()) << list.error().display();
  // In this form an optional value is written without Some, and a whole number in it without ".0",
  // so the price reads 17500. Fields that are not optional keep the float form, as in
  // profit_or_loss: 0.0. A change to either rule breaks this text.
  EXPECT_EQ(
      util::multi_line(list->at(0)),
      "Position {\n    date: \"\",\n    branch_no: \"0\",\n    account: \"0\",\n    position_kind: 0,\n"
      "    order_no: \"\",\n    symbol: \"\",\n    expiry_date: \"0\",\n    strike_price: None,\n"
      "    call_put: None,\n    buy_sell: Buy,\n    price: 17500,\n    orig_lots: 0,\n    tradable_lot: 0,\n"
      "    order_type: None,\n    currency: None,\n    profit_or_loss: 0.0,\n    market_price: \"0.0\",\n"
      "    initial_margin: 0.0,\n    maintenance_margin: 0.0,\n    clearing_margin: 0.0,\n    premium: "
      "0.0,\n}");
  // The strike and the profit are both 1e16 here, yet the optional strike is written out in full
  // and the plain profit as 1e16. Each searched piece includes the indent and the closing line
  // break, so "price: 0.5" cannot be satisfied by the strike_price line.
  const std::string second = util::multi_line(list->at(1));
  for (const char* line : {"    strike_price: 10000000000000000,\n", "    call_put: Call,\n",
                           "    price: 0.5,\n", "    order_type: New,\n", "    currency: \"TWD\",\n",
                           "    profit_or_loss: 1e16,\n", "    premium: 1e-7,\n"}) {
    EXPECT_NE(second.find(line), std::string::npos) << line << second;
  }
}

// ---- hybrid positions

Json hybrid(Json fields = Json::object()) {
  // Has to be asked before fields is moved from on the next line. It also keeps a dropped lino
  // dropped: a caller passing kDropped does mention the key, so the default 0 is not put back
  // afterwards.
  const bool has_lino = fields.contains("lino");
  Json out = futopt_position(std::move(fields));
  // Hybrid records are read without an order number, so the key inherited from the single-position
  // base is taken out to test that it is not needed.
  out.erase("comm");
  if (!has_lino) out["lino"] = 0;
  return out;
}

// Legs print as None when the record has no list and as 0[] when the list is there but empty,
// since the reader keeps these two apart. Each leg shows its symbol and initial margin, enough to
// check order and content.
std::string show_hybrid(const fo::HybridPosition& h) {
  std::string legs = "None";
  if (h.spreads) {
    legs = fmt::format("{}[", h.spreads->size());
    for (const auto& leg : *h.spreads) legs += leg.symbol + "/" + text(leg.initial_margin) + ";";
    legs += "]";
  }
  return fmt::format("{}/{}/{}/{}/{}/{}/{}/{}|{}", h.is_spread, text(h.initial_margin),
                     text(h.initial_margin_all_single), text(h.opt_value), text(h.opt_long_value),
                     text(h.opt_short_value), text(h.profit_or_loss), h.market_price, legs);
}

TEST(HybridPositionReply, Table) {
  const std::string plain = "false/0.0/0.0/0.0/0.0/0.0/0.0/0.0";
  // 32 values in the hybrid order, which differs from the single-position one: lino stands fourth,
  // before coli, and there is no order number. Expected from it are the initial margin 500 as
  // given, 30 - 10 = 20, option value 7 - 3 = 4 and profit 1000 - 400 = 600. The null in the 28th
  // place makes the market price fall back to "100".
  Json as_array = Json::array({"2024/04/08", 6460, 1234567, 20,      1,    "FITX",  202404, nullptr,
                               nullptr,      2,    17.5,    2,       1,    nullptr, "TWD",  500,
                               "100",        4,    1,       9,       8,    30,      10,     500,
                               200,          7,    3,       nullptr, 1000, 400,     30,     10});
  Json array31 = as_array;
  array31.erase(array31.end() - 1);
  // Carries lino 20 on purpose. The record that holds this leg has lino 0 and is still expected to
  // show false, so the spread flag follows the record's own lino and not that of its legs.
  const Json leg = hybrid({{"symb", "LEG"}, {"joco", 5}, {"lino", 20}});
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // Unlike in single positions, the initial margin here is one value taken as it is, not a
  // difference. The two error cases with legs fix the order of reading: a record without a date
  // that also holds a faulty leg reports the leg's fault, because the legs are read first. Close
  // records do the opposite with their journal.
  const std::vector<Case> cases = {
      {"lino 20 is a spread, any other value not",
       position_reply({hybrid({{"lino", 20}}), hybrid({{"lino", 21}})}),
       "2: true/0.0/0.0/0.0/0.0/0.0/0.0/0.0|None " + plain + "|None"},
      {"initial margin is joco unchanged; option values; 1360 pair first",
       position_reply(Json::array({hybrid({{"joco", 500},
                                           {"joci500", 30},
                                           {"jodi500", 10},
                                           {"jodo1070", 7},
                                           {"joco1070", 3},
                                           {"jodo1360", 1000},
                                           {"joco1360", 400},
                                           {"jodo1060", 500},
                                           {"joco1060", 200}})})),
       "1: false/500.0/20.0/4.0/7.0/3.0/600.0/0.0|None"},
      {"incomplete 1360 pair: the 1060 pair; jocd360 alone",
       position_reply(Json::array(
           {hybrid({{"jodo1360", 1000}, {"jodo1060", 500}, {"joco1060", 200}, {"jocd360", "99"}})})),
       "1: false/0.0/0.0/0.0/0.0/0.0/300.0/99|None"},
      {"legs: none, empty, two in order",
       position_reply({hybrid(), hybrid({{"OBBPOSIT", Json::array()}}),
                       hybrid({{"OBBPOSIT", {leg, hybrid({{"symb", "LEG2"}})}}})}),
       "3: " + plain + "|None " + plain + "|0[] " + plain + "|2[LEG/5.0;LEG2/0.0;]"},
      {"array of 32 values", position_reply(Json::array({as_array})),
       "1: true/500.0/20.0/4.0/7.0/3.0/600.0/100|None"},
      {"lino missing", position_reply(Json::array({hybrid({{"lino", kDropped}})})),
       "error: missing field `lino`"},
      {"a bad leg fails a complete record",
       position_reply(Json::array({hybrid({{"OBBPOSIT", {leg, hybrid({{"losh", kDropped}})}}})})),
       "error: missing field `losh`"},
      {"the legs are read before their record",
       position_reply(Json::array({hybrid({{"date", kDropped}, {"OBBPOSIT", {hybrid({{"symb", 1}})}}})})),
       "error: invalid type: integer `1`, expected a string"},
      {"legs not a list", position_reply(Json::array({hybrid({{"OBBPOSIT", nullptr}})})),
       "error: invalid type: null, expected a sequence"},
      {"31 values", position_reply(Json::array({array31})),
       "error: invalid length 31, expected struct PositionInner with 32 elements"},
      {"no list", Json{{"OBBPOSITS", nullptr}}, "error: 查無資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the empty and the absent list of legs count as success; a fault in a leg is treated
    // like a fault in the record and turns the whole reply into an error.
    EXPECT_EQ(summary(fo::hybrid_positions_from_reply(c.reply), show_hybrid), c.expected);
  }
}

TEST(HybridPositionText, LegsNestInsideTheRecord) {
  // Two legs are needed to see the separator between them. The first leg's strike of 175 is read
  // by the same tenths rule as in a record and prints as 17.5. The second record has an empty
  // list, for the short form checked at the end.
  auto list = fo::hybrid_positions_from_reply(position_reply(
      {hybrid(
           {{"lino", 20}, {"OBBPOSIT", {hybrid({{"symb", "A"}, {"stpr", 175}}), hybrid({{"symb", "B"}})}}}),
       hybrid({{"OBBPOSIT", Json::array()}})}));
  ASSERT_TRUE(list.has_value()) << list.error().display();
  const std::string first = util::multi_line(list->at(0));
  EXPECT_TRUE(
      first.starts_with("HybridPosition {\n    date: \"2024/04/08\",\n    branch_no: \"6460\",\n"
                        "    account: \"1234567\",\n    is_spread: true,\n"))
      << first;
  // Leg fields are indented by twelve spaces, one level more than the list's own entries. The leg
  // goes from account straight to position_kind: the is_spread line belongs to the outer record
  // and must not appear here.
  EXPECT_NE(
      first.find(
          "    premium: 0.0,\n    spreads: [\n        SpreadPosition {\n            date: \"2024/04/08\",\n"
          "            branch_no: \"6460\",\n            account: \"1234567\",\n"
          "            position_kind: 1,\n            symbol: \"A\",\n"
          "            expiry_date: \"202404\",\n            strike_price: 17.5,\n"),
      std::string::npos)
      << first;
  EXPECT_NE(first.find("            premium: 0.0,\n        },\n        SpreadPosition {\n"),
            std::string::npos);
  EXPECT_TRUE(first.ends_with("            premium: 0.0,\n        },\n    ],\n}")) << first;
  // 27 line breaks up to and including the one that opens the list, 26 for each leg with its
  // opening and closing lines, and one after the closing bracket, 80 in all. The final brace ends
  // the text without a break. A new field in either type changes this sum.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 27 + 2 * 26 + 1);
  // An empty list stays on one line, while a list with legs is spread over several.
  EXPECT_TRUE(util::multi_line(list->at(1)).ends_with("    spreads: [],\n}"));
}

// ---- close records

Json close_record(Json fields = Json::object()) {
  // Twelve required keys; strike, call/put and the journal are optional and come in through the
  // fields.
  Json out = {{"date", "2024/04/10"}, {"comp", 6460}, {"sett", 1234567},  {"coli", 1},
              {"comm", "C0005"},      {"ortr", 0},    {"mark", "TAIMEX"}, {"symb", "FITX"},
              {"exdt", 202404},       {"losh", 1},    {"pric", 20847},    {"lots", 1}};
  // The same rule as for positions: a discarded value removes the key, any other value, null
  // included, replaces it or adds it.
  for (auto& [k, v] : fields.items()) {
    if (v.is_discarded()) {
      out.erase(k);
    } else {
      out[k] = v;
    }
  }
  return out;
}

// One journal entry. The kind in jono decides what the entry is for, and joco less jodo gives its
// amount. The remaining values do not enter the result but must be there with the right types, so
// they are filled with neutral ones. The fields can replace a value, not remove a key.
Json cell(std::int64_t jono, double joco, double jodo, Json fields = Json::object()) {
  Json out = {{"jono", jono}, {"curr", "TWD"}, {"acco", "x"}, {"joco", joco}, {"jocr", 0}, {"jocv", 0},
              {"joci", 0},    {"jodo", jodo},  {"jodr", 0},   {"jodv", 0},    {"jodi", 0}};
  out.update(fields);
  return out;
}

// The journal repeats its name inside the record: the record's CAFJOURNS is an object whose own
// CAFJOURNS is the list of entries. Handing a bare list to the record leaves out the inner level
// and is an error.
Json journal(Json cells) {
  return {{"CAFJOURNS", std::move(cells)}};
}

Json close_reply(Json records) {
  return {{"OBBINVOIS", {{"OBBINVOIS", std::move(records)}}}};
}

// Fee and tax are optional and print as None when the journal has no entry of their kind, which
// differs from an entry that comes to 0.
std::string show_close(const fo::CloseRecord& r) {
  return fmt::format("{}/{}/{}/{}/{}/{}/{}/{}", r.expiry_date, text(r.strike_price), text(r.call_put),
                     text(r.buy_sell), text(r.order_type), text(r.price), text(r.transaction_fee),
                     text(r.tax));
}

TEST(CloseRecordReply, Table) {
  const std::string base = "202404/None/None/Buy/New/20847.0";
  // Positional form of a journal entry, 11 values. The amounts stand in the fourth and eighth
  // places, so this entry of kind 10 yields a fee of 50 - 8 = 42. The copy that is one value short
  // must be refused.
  const Json cell_array = Json::array({10, "TWD", "x", 50, 0, 0, 0, 8, 0, 0, 0});
  Json cell10(cell_array.begin(), cell_array.end() - 1);
  // 15 values with the journal last. The entry inside it is in array form too, so one case covers
  // both levels.
  const Json as_array = Json::array({"2024/04/10", 6460, 1234567, 1, "C0005", 4, "TAIMEX", "FITX", 202404,
                                     175, 7, 101, 12.5, 3, journal(Json::array({cell_array}))});
  Json array14 = as_array;
  array14.erase(array14.end() - 1);
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  // The tax in the second case is 0 - 12 = -12, so a negative amount is passed on as it is. When a
  // kind occurs twice the last entry replaces the first, 7 - 2 = 5, and the two are not added up.
  // The call/put code is read more leniently than in positions: 0 and 7 both give UnDefined, where
  // an unknown code there is an error. An entry value that plays no part in the result still has
  // to have the right type.
  const std::vector<Case> cases = {
      {"no journal, null journal", close_reply({close_record(), close_record({{"CAFJOURNS", nullptr}})}),
       "2: " + base + "/None/None " + base + "/None/None"},
      {"fee and tax are joco - jodo of kinds 10 and 20; other kinds and keys skipped",
       close_reply(Json::array({close_record(
           {{"CAFJOURNS", journal({cell(10, 50, 0), cell(30, 9, 0), cell(20, 0, 12, {{"z", 1}})})}})})),
       "1: " + base + "/Some(50.0)/Some(-12.0)"},
      {"a later entry of a kind wins",
       close_reply(Json::array({close_record({{"CAFJOURNS", journal({cell(10, 50, 0), cell(10, 7, 2)})}})})),
       "1: " + base + "/Some(5.0)/None"},
      {"codes and tenths: capu 7 and 0 undefined, losh 101, ortr 4",
       close_reply({close_record({{"stpr", 175}, {"capu", 7}, {"losh", 101}, {"ortr", 4}}),
                    close_record({{"capu", 0}, {"ortr", 2}})}),
       "2: 202404/Some(17.5)/Some(UnDefined)/UnSupported/FdayTrade/20847.0/None/None "
       "202404/None/Some(UnDefined)/Buy/Auto/20847.0/None/None"},
      {"array forms", close_reply(Json::array({as_array})),
       "1: 202404/Some(17.5)/Some(UnDefined)/UnSupported/FdayTrade/12.5/Some(42.0)/None"},
      {"empty list", close_reply(Json::array()), "0:"},
      {"journal without its list", close_reply(Json::array({close_record({{"CAFJOURNS", Json::object()}})})),
       "error: missing field `CAFJOURNS`"},
      {"journal list not a list", close_reply(Json::array({close_record({{"CAFJOURNS", journal(5)}})})),
       "error: invalid type: integer `5`, expected a sequence"},
      {"an unused entry value of the wrong kind",
       close_reply(Json::array(
           {close_record({{"CAFJOURNS", journal(Json::array({cell(10, 1, 0, {{"jodi", "0"}})}))}})})),
       "error: invalid type: string \"0\", expected f64"},
      {"entry kind as float",
       close_reply(Json::array(
           {close_record({{"CAFJOURNS", journal(Json::array({cell(10, 1, 0, {{"jono", 10.0}})}))}})})),
       "error: invalid type: floating point `10.0`, expected i64"},
      {"entry of 10 values",
       close_reply(Json::array({close_record({{"CAFJOURNS", journal(Json::array({cell10}))}})})),
       "error: invalid length 10, expected struct InventoryCell with 11 elements"},
      {"lots beyond 32 bits", close_reply(Json::array({close_record({{"lots", 2147483648LL}})})),
       "error: invalid value: integer `2147483648`, expected i32"},
      {"price missing", close_reply(Json::array({close_record({{"pric", kDropped}})})),
       "error: missing field `pric`"},
      {"ortr null", close_reply(Json::array({close_record({{"ortr", nullptr}})})),
       "error: invalid type: null, expected i64"},
      {"14 values", close_reply(Json::array({array14})),
       "error: invalid length 14, expected struct InventoryInner with 15 elements"},
      {"no list", Json{{"OBBINVOIS", Json::object()}}, "error: 查無資料"},
      {"list is an object", close_reply(Json::object()), "error: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case's two records show that an absent journal and a null one read alike, as no
    // fee and no tax.
    EXPECT_EQ(summary(fo::close_records_from_reply(c.reply), show_close), c.expected);
  }
}

// The journal is read only once the rest of its record has read: a record with a fault of its own
// reports that fault, whatever its journal holds.
TEST(CloseRecordReply, JournalReadAfterItsRecord) {
  struct Case {
    const char* name;
    Json record;
    std::string expected;
  };
  // The first two cases give a journal that is not an object and expect a missing-field message
  // rather than a type error. The last two pair a bad journal with a fault in the record itself;
  // the table above shows each of these journals failing alone with its own message, so what is
  // seen here is which fault is reported first.
  const std::vector<Case> cases = {
      {"journal as a list of entries", close_record({{"CAFJOURNS", Json::array({cell(10, 1, 0)})}}),
       "error: missing field `CAFJOURNS`"},
      {"journal as text", close_record({{"CAFJOURNS", "x"}}), "error: missing field `CAFJOURNS`"},
      {"bad journal, wrong price", close_record({{"CAFJOURNS", journal(5)}, {"pric", "x"}}),
       "error: invalid type: string \"x\", expected f64"},
      {"bad entry, no lots",
       close_record(
           {{"CAFJOURNS", journal(Json::array({cell(10, 1, 0, {{"jono", 10.0}})}))}, {"lots", kDropped}}),
       "error: missing field `lots`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(fo::close_records_from_reply(close_reply(Json::array({c.record}))), show_close),
              c.expected);
  }
}

TEST(CloseRecordText, EighteenLines) {
  // The strike and the fee are optional and the price is not, which puts both number rules into
  // one record: the fee of 50 - 0 prints as 50, the price as 1e16.
  auto list = fo::close_records_from_reply(
      close_reply(Json::array({close_record({{"stpr", 175},
                                             {"capu", 1},
                                             {"pric", 1e16},
                                             {"CAFJOURNS", journal(Json::array({cell(10, 50, 0)}))}})})));
  ASSERT_TRUE(list.has_value()) << list.error().display();
  // Opening line, 16 fields and closing brace. The journal has an entry of kind 10 but none of
  // kind 20, so the fee has a value while the tax stays None.
  EXPECT_EQ(
      util::multi_line(list->at(0)),
      "CloseRecord {\n    date: \"2024/04/10\",\n    branch_no: \"6460\",\n    account: \"1234567\",\n"
      "    position_kind: 1,\n    order_no: \"C0005\",\n    order_type: New,\n    market: \"TAIMEX\",\n"
      "    symbol: \"FITX\",\n    expiry_date: \"202404\",\n    strike_price: 17.5,\n    call_put: Call,\n"
      "    buy_sell: Buy,\n    price: 1e16,\n    orig_lots: 1,\n    transaction_fee: 50,\n    tax: None,\n}");
}

// ---- the operations against the fake gateway

using Run = std::function<std::expected<std::size_t, GeneralError>(kavro_sdk::KavroSdk&, const Account&)>;

// Gives the four operations one signature. They return lists of different record types and one of
// them takes extra arguments, so the wrapper binds those and reduces the result to its size,
// passing an error through unchanged.
template <auto Op, typename... Extra>
Run counted(Extra... extra) {
  // Captures by value because the returned function outlives this call; references to the extra
  // arguments would dangle by the time a test runs it.
  return [=](kavro_sdk::KavroSdk& sdk, const Account& account) -> std::expected<std::size_t, GeneralError> {
    auto list = Op(sdk, account, extra...);
    if (!list) return std::unexpected(list.error());
    return list->size();
  };
}

struct Operation {
  const char* name;
  const char* oprn;
  Run run;
  const char* entry_tag;
  const char* timing_tag;
  // Whether the gateway's no-data status counts as an empty list. It does for the inventory and
  // the single positions; the other two operations return it as an error.
  bool no_data_is_empty;
  Json body;  // a reply body with one record
};

// Built anew on each call, so a test may change a body without affecting the others. Both position
// queries use the same operation name on the wire, so a test that counts frames by that name has
// to allow for those of the earlier query.
std::vector<Operation> operations() {
  return {
      {"get_equity", "GetCAFMAFun", counted<&kavro_sdk::futopt::get_equity>(), "[get_equity]",
       "[get equity]: ", false, equity_reply(Json::array({equity_row()}))},
      {"get_inventory", "GetOBBInvoi",
       counted<&kavro_sdk::futopt::get_inventory>(std::string("2024/04/01"), std::optional<std::string>()),
       "[get_inventory]", "[get inventory]: ", true, close_reply(Json::array({close_record()}))},
      {"query_hybrid_position", "GetOBBPosit", counted<&kavro_sdk::futopt::query_hybrid_position>(),
       "[query_hybrid_position]", "[query_hybrid_position]: ", false,
       position_reply(Json::array({hybrid()}))},
      {"query_single_position", "GetOBBPosit", counted<&kavro_sdk::futopt::query_single_position>(),
       "[query_single_position]", "[query_single_position]: ", true,
       position_reply(Json::array({futopt_position()}))},
  };
}

class FutoptAccountingTest : public testing::LoggedInSdkTest {
 protected:
  // (level, message) of the lines of the operations' two targets.
  std::vector<std::pair<log::Level, std::string>> query_lines() {
    std::vector<std::pair<log::Level, std::string>> out;
    for (const auto& line : capture_.sink().lines()) {
      // Other parts of the SDK write to the same sink. Filtering by target keeps their lines out,
      // so that a test can require an exact number of lines.
      if (line.target == "client" || line.target == "sdk_core::kavro::kavro_sdk::futopt::futopt_inventory") {
        out.emplace_back(line.level, line.message);
      }
    }
    return out;
  }
};

// A record that repeats one of its keys fails the reading, whichever value came last.
TEST(FutoptAccountingReplies, RepeatedKeysAreDuplicateFields) {
  // The replies are parsed from text because a Json object built in code holds a key once, so the
  // repetition would be lost before the reader saw it.
  const auto parsed = [](const std::string& text) {
    auto value = util::parse_json(text);
    EXPECT_TRUE(value) << text;
    // The check records a failure without leaving the function, which returns a value and so
    // cannot use the ASSERT form. The null value lets the remaining cases run.
    return value ? *value : Json();
  };
  const auto outcome = [](const auto& result) {
    return result ? std::string("read") : result.error().display();
  };
  // The row also lacks its other required keys. The repeated date must be what is reported, ahead
  // of the keys that are absent.
  const std::string row = R"([{"date":"2024/04/08","date":"2024/04/09"}])";
  struct Case {
    const char* name;
    std::string got;
  };
  const std::vector<Case> cases = {
      {"equity", outcome(fo::equities_from_reply(parsed(R"({"CAFMAFUNS":{"CAFMAFUNS":)" + row + "}}")))},
      {"single position",
       outcome(fo::single_positions_from_reply(parsed(R"({"OBBPOSITS":{"OBBPOSITS":)" + row + "}}")))},
      {"hybrid position",
       outcome(fo::hybrid_positions_from_reply(parsed(R"({"OBBPOSITS":{"OBBPOSITS":)" + row + "}}")))},
      {"close record",
       outcome(fo::close_records_from_reply(parsed(R"({"OBBINVOIS":{"OBBINVOIS":)" + row + "}}")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.got.find("duplicate field `date`") != std::string::npos) << c.got;
  }
}

TEST_F(FutoptAccountingTest, EachOperationSendsItsRequestAndReadsItsList) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    capture_.sink().clear();
    // Frames add up over the test and the two position queries share a name, so the number already
    // there is taken first and the test looks for exactly one more.
    const auto before = gw().frames({{"oprn", op.oprn}}).size();
    gw().reply(op.oprn, {{"status", Json::object()}, {"body", op.body}}, 1);
    auto count = op.run(*sdk_, kFutoptAccount);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 1u);
    // The frame is waited for rather than read at once, since the gateway is a process of its own
    // and may record it slightly after the operation has returned.
    auto frames = gw().wait_frames(static_cast<int>(before) + 1, 5s, {{"oprn", op.oprn}});
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().header["_intf"], "TAOBBInvMgmt");
    EXPECT_EQ(frames.back().params["clerk"], "32801");
    EXPECT_EQ(frames.back().params["domn"], "2");  // the futures/options common part
    EXPECT_EQ(frames.back().params["sett"], "1234567");
    // Debug entry tag alone, then the timing line.
    const auto lines = query_lines();
    // Stops the test here if the number is off, because the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(log::Level::Debug, std::string(op.entry_tag)));
    EXPECT_EQ(lines[1].first, log::Level::Info);
    // Compares the beginning of the line alone, since the measured time after the tag changes from
    // run to run.
    EXPECT_TRUE(lines[1].second.starts_with(op.timing_tag)) << lines[1].second;
  }
  // The inventory operation was bound without an end date, so its request must leave date1 out
  // altogether, not send it as null or as an empty text.
  auto inventory = gw().frames({{"oprn", "GetOBBInvoi"}});
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(inventory[0].params["date"], "2024/04/01");
  EXPECT_FALSE(inventory[0].params.contains("date1"));
}

TEST_F(FutoptAccountingTest, RepliesWithoutRecords) {
  struct Reply {
    const char* name;
    Json action;
  };
  // The no-data status comes in two shapes, as the text "-2200" in erro beside another code, or as
  // the number -2200 in code itself, and both have to be recognised. The empty-list entry is just
  // a placeholder, because the reply's keys depend on the operation.
  const std::vector<Reply> replies = {
      {"no-data status", Json{{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無部位"}}}}},
      {"no-data status code", Json{{"status", {{"code", -2200}, {"cause", "查無部位"}}}}},
      {"no list", Json{{"status", Json::object()}, {"body", Json::object()}}},
      {"empty list", Json::object()},
      {"error status", Json{{"status", {{"code", 5}, {"cause", "系統忙碌"}}}}},
  };
  for (const auto& op : operations()) {
    for (const auto& reply : replies) {
      SCOPED_TRACE(std::string(op.name) + ": " + reply.name);
      Json action = reply.action;
      if (action.empty()) {
        Json empty = op.body;
        // The first begin reaches the value under the outer key and the second the list under the
        // inner one. Clearing that leaves {"X": {"X": []}}, a reply that has its list but no
        // records, unlike the no-list case where the inner level is absent.
        empty.begin()->begin()->clear();  // the list itself, emptied
        action = {{"status", Json::object()}, {"body", empty}};
      }
      gw().reply(op.oprn, action, 1);
      auto count = op.run(*sdk_, kFutoptAccount);
      const std::string got = count ? fmt::format("{} records", *count) : "error: " + count.error().display();
      // The operation's flag matters for the two status cases alone. A successful reply without
      // its list is an error for each of the four operations, with the reader's own text, while a
      // list that is present but empty gives 0 records for each of them. An error status passes
      // its cause on as the message.
      const std::string expected = std::string(reply.name).starts_with("no-data status")
                                       ? (op.no_data_is_empty ? "0 records" : "error: 查無部位")
                                   : std::string(reply.name) == "no list"    ? "error: 查無資料"
                                   : std::string(reply.name) == "empty list" ? "0 records"
                                                                             : "error: 系統忙碌";
      EXPECT_EQ(got, expected);
    }
  }
  // A reading failure is a plain message, so it is never taken for the no-data status.
  gw().reply(
      "GetOBBInvoi",
      {{"status", Json::object()}, {"body", close_reply(Json::array({close_record({{"pric", kDropped}})}))}},
      1);
  // The inventory query is used because it turns the no-data status into an empty list, so a
  // reading error mistaken for that status would show up here as a success with 0 records.
  auto failed = kavro_sdk::futopt::get_inventory(*sdk_, kFutoptAccount, "2024/04/01", "2024/04/30");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "missing field `pric`");
  // The error must not hold a KavroError at all; the text alone would not show which kind of error
  // carried it.
  EXPECT_EQ(failed.error().get_if<KavroError>(), nullptr);
}

TEST_F(FutoptAccountingTest, RefusalsSendAndLogNothing) {
  struct Case {
    const char* name;
    std::function<void(kavro_sdk::KavroSdk&)> prepare;
    Account account;
    std::string expected;
  };
  // An account of the futures/options type that does not belong to the login gets the same message
  // as a stock account. The permission case grants stock accounting alone, so the session is valid
  // and just lacks the right this group of operations needs.
  const std::vector<Case> cases = {
      {"stock account", [](auto&) {}, kStockAccount, "帳號類別錯誤"},
      {"unknown account", [](auto&) {}, Account{"6461", "99", "futopt", ""}, "帳號類別錯誤"},
      {"logged out", [](auto& sdk) { sdk.set_logged_in(false); }, kFutoptAccount, "Not Login Error"},
      {"permission missing",
       [](auto& sdk) { sdk.set_permissions(models::auth::PermissionSet{PermissionModule::StockAccounting}); },
       kFutoptAccount, "此 API KEY 未授權該功能"},
  };
  for (const auto& c : cases) {
    for (const auto& op : operations()) {
      SCOPED_TRACE(std::string(c.name) + ": " + op.name);
      // Each combination starts from a new fixture, because logging out or narrowing the
      // permissions changes the SDK and would spill over into the next operation. The order
      // matters: the sink is cleared after SetUp, so lines from setting up do not count, and
      // prepare runs last, on the SDK the operation will use.
      TearDown();
      SetUp();
      capture_.sink().clear();
      c.prepare(*sdk_);
      auto count = op.run(*sdk_, c.account);
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error().display(), c.expected);
      // Neither the entry line nor the timing line may appear, which shows that the refusal comes
      // before the operation's own logging as well as before sending.
      EXPECT_TRUE(query_lines().empty());
      EXPECT_TRUE(gw().frames({{"oprn", op.oprn}}).empty());
    }
  }
}

TEST_F(FutoptAccountingTest, AtInfoOnlyTheTimingLine) {
  // A separate sink set at Info level takes the place of the fixture's capture, so the lines are
  // read from it directly and not through query_lines.
  auto info_sink = std::make_shared<log::CaptureSink>();
  log::set_sink(info_sink, log::Level::Info);
  gw().reply("GetCAFMAFun", {{"status", Json::object()}, {"body", equity_reply(Json::array({equity_row()}))}},
             1);
  ASSERT_TRUE(kavro_sdk::futopt::get_equity(*sdk_, kFutoptAccount).has_value());
  std::vector<std::string> lines;
  for (const auto& line : info_sink->lines()) {
    if (line.target == "client" || line.target.ends_with("futopt_inventory")) lines.push_back(line.message);
  }
  // At Debug level the same call gives two lines; here the entry tag is held back by the level and
  // the timing line remains.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[get equity]: ")) << lines[0];
}

}  // namespace
}  // namespace kavro

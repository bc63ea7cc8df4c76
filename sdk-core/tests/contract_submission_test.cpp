// The condition-order submissions through the order path against the fake gateway process: the
// checks in their order before anything is sent, the command frame (operation, interface, outer
// record, request text), the night-session code, the stop order's parts, the service's verdicts
// and the timing line; the same for the time-slice and day-trade orders, with the parts of a
// day-trade request and its trading day.

#include <fake_gateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/contract.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "logged_in_sdk.h"
#include "util/dates.h"
#include "util/json.h"

namespace kavro {
namespace {

using namespace models::contract;
using models::auth::Account;
using util::Json;
using namespace std::chrono_literals;

// Builds the instant in UTC, whatever the machine's zone. The default hour of noon keeps the date
// the same in a zone eight hours ahead (20:00 there), so a test that gives no hour has one "today"
// on both calendars.
std::chrono::system_clock::time_point utc_at(int y, unsigned m, unsigned d, int h = 12) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h);
}

// The value is the price as a user writes it. The request carries it in hundredths, so "580" here
// is looked for as 58000 in the sc1 text, and the operator as the closing 1.
Condition matched_price(std::string symbol, std::string value) {
  return Condition{TradingType::Reference, std::move(symbol), TriggerContent::MatchedPrice, std::move(value),
                   Operator::GreaterThanOrEqual};
}

// A valid order to start from: 2000 shares is two whole lots of 1000, and the limit type has its
// price. Tests break one of these at a time, such as 1500 shares or no price.
ConditionOrder condition_stock_order() {
  return ConditionOrder{BSAction::Buy,
                        "2330",
                        "580",
                        2000,
                        ConditionMarketType::Common,
                        ConditionPriceType::Limit,
                        TimeInForce::ROD,
                        ConditionOrderType::Stock};
}

// Builds the service's answer around `key`, the member of RESPONSE that the operation reads its
// GUID from, so it must match the kind of submission. `guid` is Json rather than text so that a
// test can pass nullptr. The default code "0" is read as accepted; "00" is not, and its advisory
// becomes the error text.
Json smart_reply(const char* key, Json guid, const char* code = "0", const char* advisory = "") {
  return {
      {"status", Json::object()},
      {"body",
       {{"RESPONSE", {{key, {{"GUID", guid}}}, {"reply", {{"replyCode", code}, {"advisory", advisory}}}}}}}};
}

// One row of a refusal table. `prepare` gets both the SDK and the arguments, so a row can spoil
// the login state, the request or both at once. Two faults in one row show which check comes
// first, since just one text can come back.
template <typename Args>
struct Refusal {
  const char* name;
  std::function<void(kavro_sdk::KavroSdk&, Args&)> prepare;
  // Compared with the whole displayed text, not a part of it.
  const char* expected;
};

// Holds the clock still and supplies valid arguments, so a test changes just the part it is about.
// The dates in the arguments are tied to `clock_`: move one and the windows at their edges move
// too.
class ContractSubmissionTest : public testing::PersonalLoginSdkTest {
 protected:
  // The default end date is the last one allowed: 1 March plus 90 days is 30 May, and the 31st is
  // refused. The start date is given in the compact form on purpose, as the frame must carry it
  // with slashes.
  kavro_sdk::StockConditionArgs stock_args(std::string end = "2025/05/30") {
    return {kStock,
            "20250301",
            std::move(end),
            StopSign::Full,
            condition_stock_order(),
            {matched_price("2330", "580")},
            std::nullopt};
  }

  // Counts the frames of the order operation alone, leaving out whatever else the gateway
  // received.
  std::size_t sent() { return gw().frames({{"oprn", "AtxXBFTXORD"}}).size(); }

  // The tag passed here is the one the submission's timing line starts with.
  auto place(kavro_sdk::StockConditionArgs args) {
    return run_command(kavro_sdk::kPlaceContractTag, &kavro_sdk::make_place_contract_order, std::move(args));
  }
  // Shares its tag with place(), so a timing line does not tell a stock submission from a futures
  // one.
  auto place_futopt(kavro_sdk::FutOptConditionArgs args) {
    return run_command(kavro_sdk::kPlaceContractTag, &kavro_sdk::make_place_futopt_contract_order,
                       std::move(args));
  }

  // The request travels as a string inside the parameters, so it needs a second parse. Text that
  // does not parse marks the test as failed and gives a null Json, so the caller still runs on.
  Json request_of(const testing::GatewayFrame& frame) {
    auto inner = util::parse_json(frame.params["request"].get<std::string>());
    EXPECT_TRUE(inner.has_value());
    return inner.value_or(Json());
  }

  // Each case changes `base` and is refused with its text before anything is sent.
  template <typename Args, typename Run>
  void expect_refused(const std::vector<Refusal<Args>>& cases, const Args& base, Run run) {
    // Rows run one after another on the same SDK, so none may depend on what an earlier one left
    // behind.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Must come before `prepare`: a row may have logged the SDK out, emptied its permissions or
      // dropped its login record, and the next row would then be refused for that instead of its
      // own fault.
      restore_login();
      Args args = base;
      c.prepare(*sdk_, args);
      // Taken after the login is restored and the row prepared, so a difference can come only from
      // the submission itself.
      const auto before = sent();
      auto result = run(std::move(args));
      // Ends the whole table at the first row that is accepted, because there is no error to read
      // after it.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.expected);
      EXPECT_EQ(sent(), before);
    }
  }

  // Installed for the life of each test. A test needing another day puts a second ScopedClock on
  // top, as the night-session and trading-day tests do.
  util::ScopedClock clock_{utc_at(2025, 3, 1)};
};

// The order of the checks is shown by rows with two faults: the expected text belongs to the check
// that must run first. For example, a futures account on a logged-out SDK gets the account text,
// so the account type is looked at before the login.
TEST_F(ContractSubmissionTest, ChecksRunInOrderAndSendNothing) {
  using Args = kavro_sdk::StockConditionArgs;
  expect_refused<Args>(
      {
          {"futopt account, logged out",
           [](auto& sdk, auto& a) {
             sdk.set_logged_in(false);
             a.account = kFutopt;
           },
           "帳號類別錯誤"},
          {"logged out", [](auto& sdk, auto&) { sdk.set_logged_in(false); }, "Not Login Error"},
          {"unknown account", [](auto&, auto& a) { a.account.account = "99"; }, "帳號類別錯誤"},
          {"permission", [](auto& sdk, auto&) { sdk.set_permissions(models::auth::PermissionSet{}); },
           "此 API KEY 未授權該功能"},
          {"order before dates",
           [](auto&, auto& a) {
             // The end date "x" would be refused as well; getting the quantity text shows that the
             // order is checked first.
             a.order.quantity = 0;
             a.end_date = "x";
           },
           "Quantity must >= 1, input is 0"},
          {"children before dates",
           [](auto&, auto& a) {
             // A wrapper with neither child is refused, unlike no wrapper at all, which is the
             // normal case in stock_args().
             a.child_info = TPSLWrapper{};
             a.end_date = "x";
           },
           "TP / SL 物件不得皆為空值，請檢查輸入參數"},
          {"start date form", [](auto&, auto& a) { a.start_date = "2025-1-2"; }, "日期格式錯誤"},
          {"91 days", [](auto&, auto& a) { a.end_date = "2025/05/31"; },
           "Conditional orders only support 90-day validity period."},
          {"yesterday", [](auto&, auto& a) { a.end_date = "2025/02/28"; },
           "Conditional orders only support 90-day validity period."},
          {"mixed symbols", [](auto&, auto& a) { a.conditions.push_back(matched_price("2317", "1")); },
           "多條件的 symbol 要相同"},
          {"separator", [](auto&, auto& a) { a.conditions[0].symbol = "2330,T"; },
           "Parameter symbol error, please check document"},
          {"no login record",
           [](auto& sdk, auto&) {
             // Leaves the logged-in flag true with no record behind it. The refusal therefore
             // comes from the missing record, while the "logged out" row covers the flag; both
             // give the same text.
             sdk.clear_login();
             sdk.set_logged_in(true);
           },
           "Not Login Error"},
      },
      stock_args(), [&](Args args) { return place(std::move(args)); });
}

TEST_F(ContractSubmissionTest, ConditionOrderFrameAndGuid) {
  // The answer is set up before the command goes out, since place() returns only with its result.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderResponse", "guid-1"), 1);
  auto result = place(stock_args());
  // An assertion rather than an expectation, because the next line reads the value.
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->guid, "guid-1");
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 1u);
  const auto& frame = frames[0];
  // Compared as text, so an extra header member or another order of members fails too. The request
  // id is the one part taken from the frame itself.
  EXPECT_EQ(frame.header.dump(),
            R"({"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":")" + frame.request_id + R"("})");
  // The outer record, no account part, and the request as one string.
  std::vector<std::string> keys;
  // Collects the member names so that the comparison also catches one too many, such as a "lino"
  // on a stock order.
  for (const auto& [key, value] : frame.params.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"_json", "domn", "request", "sbdm", "webapi"}));
  EXPECT_EQ(frame.params["webapi"], "Subscribe");
  EXPECT_EQ(frame.params["domn"], "1");
  EXPECT_EQ(frame.params["_json"], 1);
  const Json inner = request_of(frame);
  // The condition as one comma-separated text: 580 becomes 58000, in hundredths.
  EXPECT_EQ(inner["sc1"], "T,2330,MP,58000,1");
  // Given as "20250301" and sent with slashes.
  EXPECT_EQ(inner["stDate"], "2025/03/01");
  EXPECT_EQ(inner["endDate"], "2025/05/30");
  EXPECT_EQ(inner["si1"]["acno"], "26");
  EXPECT_EQ(inner["si1"]["ID"], "A123456789");
  EXPECT_EQ(inner["si1"]["IPAddress"], "10.0.0.1");
  bool timed = false;
  // Only the start of the line is compared, as the rest holds the measured time.
  for (const auto& line : capture_.sink().lines()) {
    timed = timed || (line.target == "client" && line.message.starts_with("[place_contract_order]: "));
  }
  EXPECT_TRUE(timed);
}

TEST_F(ContractSubmissionTest, ChildrenAndStopOrderRequests) {
  auto args = stock_args();
  // Just one of the two children is given, which is enough for the wrapper to be accepted.
  args.child_info = TPSLWrapper{StopSign::Full,
                                TPSLOrder{TimeInForce::ROD, ConditionPriceType::Limit,
                                          ConditionOrderType::Stock, "600", "600", std::nullopt},
                                std::nullopt, std::nullopt, std::nullopt};
  // A submission with children is answered under a different member than a plain one, hence the
  // other key.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrder2Response", "g2"), 1);
  auto with_child = place(args);
  ASSERT_TRUE(with_child.has_value()) << with_child.error().display();
  EXPECT_EQ(with_child->guid, "g2");

  // An accepted answer may carry a null GUID; the result is then a success with no guid, not an
  // error.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderAPIResponse", nullptr), 1);
  // The second and third arguments are two separate condition lists. They end up as sc1 and sc2 of
  // the sO_PEO part, and may name different symbols, here 2330 and 2317.
  auto stop = run_command(kavro_sdk::kConditionStopTag, &kavro_sdk::make_condition_stop_order,
                          kavro_sdk::StopOrderArgs{stock_args(),
                                                   {matched_price("2330", "500")},
                                                   std::vector<Condition>{matched_price("2317", "450")}});
  ASSERT_TRUE(stop.has_value()) << stop.error().display();
  EXPECT_EQ(stop->guid, std::nullopt);

  // Both commands are waited for together; the frames are then read in the order they were sent.
  auto frames = gw().wait_frames(2, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].params["webapi"], "Subscribe2");
  const Json child_request = request_of(frames[0]);
  // Exactly the main order and the one child: an absent child must not leave an empty member.
  EXPECT_EQ(child_request.size(), 2u);
  EXPECT_EQ(child_request["sO_C"]["orderLevel"], "1");
  EXPECT_EQ(child_request["sO_C"]["orderKindNo"], "1301");
  // The main order buys, so the child that closes it sells, though TPSLOrder itself gives no side.
  EXPECT_EQ(child_request["sO_C"]["si1"]["buySell"], "S");
  EXPECT_EQ(child_request["sO_P"]["orderLevel"], "0");

  EXPECT_EQ(frames[1].params["webapi"], "SubscribeAPI");
  const Json stop_request = request_of(frames[1]);
  // stock_args() has no children, so the stop request has no part for them.
  EXPECT_FALSE(stop_request.contains("sO_C"));
  EXPECT_EQ(stop_request["sO_P"]["orderKindNo"], "1310");
  EXPECT_EQ(stop_request["sO_P"]["si1"]["notify"], "O");
  const Json& part = stop_request["sO_PEO"];
  // The level tells the parts of a submission apart: "0" for the main order, "1" for the child and
  // "2" for this part.
  EXPECT_EQ(part["orderLevel"], "2");
  EXPECT_EQ(part["orderKindNo"], "1301");
  EXPECT_EQ(part["sc1"], "T,2330,MP,50000,1");
  EXPECT_EQ(part["sc2"], "T,2317,MP,45000,1");
  EXPECT_EQ(part["si1"]["notify"], "C");
  // Each condition list has its own copy of the order, and the two copies must be the same.
  EXPECT_EQ(part["si2"], part["si1"]);
}

TEST_F(ContractSubmissionTest, FutOptNightCodeAndRefusals) {
  // Replaces the fixture's 2025 clock, as the dates below are in March 2026 and would lie outside
  // the window counted from 2025.
  util::ScopedClock clock(utc_at(2026, 3, 1));
  kavro_sdk::FutOptConditionArgs args{
      kFutopt,
      "2026/03/01",
      "2026/03/02",
      StopSign::Full,
      FutOptConditionOrder{FutOptConditionMarketType::FutureNight, BSAction::Buy, "TXFF6",
                           FutOptConditionPriceType::Market, std::nullopt, 1, TimeInForce::ROD,
                           FutOptConditionOrderType::New},
      {matched_price("TXFF6", "20000")},
      std::nullopt};
  // The futures submission is answered under the same member as the stock one.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderResponse", "f1"), 1);
  auto night = place_futopt(args);
  ASSERT_TRUE(night.has_value()) << night.error().display();
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 1u);
  // The night session shows only in this outer member; the market is told by "domn", "2" here
  // against "1" for stock.
  EXPECT_EQ(frames[0].params["lino"], "31");
  EXPECT_EQ(frames[0].params["domn"], "2");
  // The symbol is rewritten for the service: in TXFF6 the F is the sixth month and the 6 is 2026,
  // giving FITX202606. The price 20000 goes out as 2000000.
  EXPECT_EQ(request_of(frames[0])["sc1"], "G,FITX202606,MP,2000000,1");
  EXPECT_EQ(request_of(frames[0])["si1"]["ticketID"], "FITX202606");

  // Simpler than Refusal, since these rows change only the arguments and the SDK stays logged in
  // throughout.
  struct Case {
    const char* name;
    std::function<void(kavro_sdk::FutOptConditionArgs&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"stock account", [](auto& a) { a.account = kStock; }, "帳號類別錯誤"},
      {"fallback side", [](auto& a) { a.order.buy_sell = BSAction::UnSupported; },
       "No UnSupported or UnDefined type"},
      {"no lot", [](auto& a) { a.order.lot.reset(); }, "Parameter lot error, please check document"},
      {"night time condition",
       [](auto& a) {
         // The base order is for the night session, so adding a time condition is enough to have
         // it refused.
         a.conditions.push_back(
             {TradingType::Scheduled, "TXFF6", TriggerContent::Time, "1", Operator::LessThan});
       },
       "Time Condition Not Support FutureNight or OptionNight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that `args` stays valid for the day-session order below.
    auto changed = args;
    c.change(changed);
    auto result = place_futopt(changed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.expected);
  }
  // Still just the night order's frame, so none of the rows above sent one.
  EXPECT_EQ(gw().frames({{"oprn", "AtxXBFTXORD"}}).size(), 1u);
  // The SDK stays usable: a day-session order goes out without a night code.
  args.order.market_type = FutOptConditionMarketType::Future;
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderResponse", "f2"), 1);
  auto day = place_futopt(args);
  ASSERT_TRUE(day.has_value()) << day.error().display();
  // The gateway's frames add up over the test, so the count to wait for is two and the day order
  // is the second.
  frames = gw().wait_frames(2, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 2u);
  // The member is left out altogether, not sent empty.
  EXPECT_FALSE(frames[1].params.contains("lino"));
}

// A submission's timing line is written whatever the service answered, or however the wait ended
// (unlike a single order's), but not for a submission its checks refused.
TEST_F(ContractSubmissionTest, ServiceVerdictsAndTheirTimingLines) {
  // Counts the lines instead of looking for one, so that each submission can be shown to add
  // exactly one.
  auto timing_lines = [&] {
    std::size_t count = 0;
    for (const auto& line : capture_.sink().lines()) {
      if (line.target == "client" && line.message.starts_with(kavro_sdk::kPlaceContractTag)) ++count;
    }
    return count;
  };
  // A GUID in the answer does not make it a success: the code "00" decides, and the advisory is
  // shown as the error.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderResponse", "x", "00", "委託失敗"), 1);
  auto refused = place(stock_args());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "委託失敗");
  // A body without RESPONSE leaves nothing to read the result from, which is reported as an error
  // of form rather than as a refusal.
  gw().reply("AtxXBFTXORD", {{"status", Json::object()}, {"body", Json::object()}}, 1);
  auto unreadable = place(stock_args());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().display(), "invalid type: null, expected struct ConditionResult");
  // The failure is in the status here, and there is no body at all.
  gw().reply("AtxXBFTXORD", {{"status", {{"code", 1}, {"cause", "系統忙碌"}}}}, 1);
  auto failed = place(stock_args());
  ASSERT_FALSE(failed.has_value());
  // One line for each of the three submissions, although none of them succeeded.
  EXPECT_EQ(timing_lines(), 3u);

  auto unchecked = stock_args();
  // Refused by the date check before sending, so the count must stay at three.
  unchecked.end_date = "x";
  ASSERT_FALSE(place(unchecked).has_value());
  EXPECT_EQ(timing_lines(), 3u);
}

// ---- time-slice and day-trade submissions

SplitDescription split_of(TimeSliceOrderType method, std::int64_t single, std::optional<std::int64_t> total,
                          std::optional<std::string> end_time = std::nullopt) {
  // The interval of 30 and the start at 093000 are fixed; only what differs between the order
  // types is a parameter. The single quantity is in shares for stocks and in lots for futures.
  return SplitDescription{method, 30, single, total, "093000", std::move(end_time)};
}

// Inherits the clock, the stock order and expect_refused(). The tests of the parent fixture are
// not run again here, because TEST_F binds a test to the fixture it names.
class SliceAndDayTradeTest : public ContractSubmissionTest {
 protected:
  // Valid at the edge of the window: 1 March plus 180 days is 28 August. Type1 goes with neither a
  // total nor an end time, and an end time added to it is refused.
  kavro_sdk::StockTimeSliceArgs slice_args() {
    return {kStock,
            "20250301",
            "2025/08/28",  // the 180th day
            StopSign::Full,
            split_of(TimeSliceOrderType::Type1, 3000, std::nullopt),
            condition_stock_order()};
  }

  // No dates are given, because the request takes them from the clock. The closing order is at
  // market and so needs no price; switching it to limit without adding one is refused. Its time,
  // 132000, differs from the main end time, 133000, so the two can be told apart in the frame.
  kavro_sdk::DayTradeArgs day_trade_args() {
    return {kStock,
            StopSign::Full,
            "133000",
            {matched_price("2330", "580")},
            condition_stock_order(),
            {"132000", false, std::nullopt, ConditionPriceType::Market},
            std::nullopt,
            std::nullopt};
  }

  // The checks every submission starts with, in their order, then the operation's own.
  template <typename Args>
  static std::vector<Refusal<Args>> after_access(std::vector<Refusal<Args>> own) {
    // Works for any argument type with an `account` member. The rows are rebuilt for each type
    // because `prepare` takes that type.
    std::vector<Refusal<Args>> cases = {
        {"futopt account, logged out",
         [](auto& sdk, auto& a) {
           sdk.set_logged_in(false);
           a.account = kFutopt;
         },
         "帳號類別錯誤"},
        {"logged out", [](auto& sdk, auto&) { sdk.set_logged_in(false); }, "Not Login Error"},
        {"permission", [](auto& sdk, auto&) { sdk.set_permissions(models::auth::PermissionSet{}); },
         "此 API KEY 未授權該功能"},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    return cases;
  }

  auto day_trade(kavro_sdk::DayTradeArgs args) {
    return run_command(kavro_sdk::kDayTradeTag, &kavro_sdk::make_condition_daytrade, std::move(args));
  }

  // Says only that some command of this test wrote such a line, not which one.
  bool timed(std::string_view tag) {
    for (const auto& line : capture_.sink().lines()) {
      if (line.target == "client" && line.message.starts_with(tag)) return true;
    }
    return false;
  }
};

// Rows come in pairs of faults: order against description, then description against dates, which
// together fix the order of the three.
TEST_F(SliceAndDayTradeTest, TimeSliceChecksRunInOrder) {
  using Args = kavro_sdk::StockTimeSliceArgs;
  expect_refused<Args>(
      after_access<Args>({
          {"order before description",
           [](auto&, auto& a) {
             // 1500 shares is not a whole number of lots, and the end time is wrong for Type1; the
             // quantity text must win.
             a.order.quantity = 1500;
             a.split_description.end_time = "133000";
           },
           "Quantity must be multiply of 1000, input is 1500"},
          {"description before dates",
           [](auto&, auto& a) {
             a.split_description.end_time = "133000";
             a.end_date = "x";
           },
           "Parameter end_time error, please check document"},
          {"portion not whole lots, before dates",
           [](auto&, auto& a) {
             // Each portion must be whole lots too, not only the order's own quantity.
             a.split_description.single_quantity = 999;
             a.end_date = "x";
           },
           "Quantity must be multiply of 1000, input is 999"},
          {"start date form", [](auto&, auto& a) { a.start_date = "2025-03-01"; }, "日期格式錯誤"},
          {"181 days", [](auto&, auto& a) { a.end_date = "2025/08/29"; },
           "Time Slice Order condition orders only support 180-day validity period."},
          {"yesterday", [](auto&, auto& a) { a.end_date = "20250228"; },
           "Time Slice Order condition orders only support 180-day validity period."},
      }),
      slice_args(), [&](Args args) {
        return run_command(kavro_sdk::kTimeSliceTag, &kavro_sdk::make_time_slice_order, std::move(args));
      });
}

TEST_F(SliceAndDayTradeTest, TimeSliceFrames) {
  // Set up for two answers, as the stock and the futures submission below both use it.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderResponse", "ts-1"), 2);
  auto stock = run_command(kavro_sdk::kTimeSliceTag, &kavro_sdk::make_time_slice_order, slice_args());
  ASSERT_TRUE(stock.has_value()) << stock.error().display();
  EXPECT_EQ(stock->guid, "ts-1");
  // Starting and ending on the clock's own day is allowed; the window includes today.
  kavro_sdk::FutOptTimeSliceArgs futopt{
      kFutopt,
      "2025/03/01",
      "2025/03/01",
      StopSign::Full,
      split_of(TimeSliceOrderType::Type5, 3, 7, "133000"),
      FutOptConditionOrder{FutOptConditionMarketType::FutureNight, BSAction::Sell, "TXFC5",
                           FutOptConditionPriceType::Market, std::nullopt, 2, TimeInForce::IOC,
                           FutOptConditionOrderType::Close}};
  auto night = run_command(kavro_sdk::kTimeSliceTag, &kavro_sdk::make_futopt_time_slice_order, futopt);
  ASSERT_TRUE(night.has_value()) << night.error().display();

  auto frames = gw().wait_frames(2, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : frames[0].params.items()) keys.push_back(key);
  // The same five outer members as a plain condition order, so a stock time slice has no session
  // code either.
  EXPECT_EQ(keys, (std::vector<std::string>{"_json", "domn", "request", "sbdm", "webapi"}));
  EXPECT_EQ(frames[0].params["webapi"], "SplitSmartOrder");
  const Json pso = request_of(frames[0])["pso"];
  // Comparing the text shows that the absent end time and total are sent as null, not left out,
  // and that 3000 shares go out as 3 lots.
  EXPECT_EQ(util::dump_json(pso["Description"]),
            R"({"endTime":null,"interval":30,"method":"41","singleQuantity":3,"startTime":"093000",)"
            R"("totalQuantity":null})");
  EXPECT_EQ(pso["po"]["stDate"], "2025/03/01");
  EXPECT_EQ(pso["po"]["endDate"], "2025/08/28");
  EXPECT_EQ(pso["po"]["orderKindNo"], "1303");
  // The start time becomes the time condition of the order, since the caller gives none.
  EXPECT_EQ(pso["po"]["sc1"], "N,TIME,TT,093000,1");
  // 2000 shares, sent as 2 lots.
  EXPECT_EQ(pso["po"]["si1"]["stockNos"], 2);
  EXPECT_EQ(pso["po"]["si1"]["ID"], "A123456789");
  EXPECT_TRUE(timed("[condition_single]: "));

  EXPECT_EQ(frames[1].params["webapi"], "SplitSmartOrder");
  EXPECT_EQ(frames[1].params["lino"], "31");
  EXPECT_EQ(frames[1].params["domn"], "2");
  const Json night_pso = request_of(frames[1])["pso"];
  // Already in lots, so it is not divided by 1000 as the stock portion is.
  EXPECT_EQ(night_pso["Description"]["singleQuantity"], 3);
  // The total of 7 given above is not what goes out for this order: 0 is, where the Type1 order
  // sent null.
  EXPECT_EQ(night_pso["Description"]["totalQuantity"], 0);
  EXPECT_EQ(night_pso["po"]["orderKindNo"], "2303");
  EXPECT_EQ(night_pso["po"]["sc1"], "N,TIME,TT,091000,1");
  // The C of TXFC5 is the third month and the 5 is 2025.
  EXPECT_EQ(night_pso["po"]["si1"]["ticketID"], "FITX202503");
}

TEST_F(SliceAndDayTradeTest, DayTradePartsAndTradingDay) {
  // 23:30 UTC is already the next day at the exchange.
  util::ScopedClock clock(utc_at(2025, 3, 1, 23) + 30min);
  // Its end date and its Partial sign differ from the main order's values, so the checks below can
  // tell whether each part took its own.
  const TPSLWrapper wrapper{StopSign::Partial,
                            TPSLOrder{TimeInForce::ROD, ConditionPriceType::Limit, ConditionOrderType::Stock,
                                      "600", "600", std::nullopt},
                            std::nullopt, "20250331", std::nullopt};
  // `members` lists the parts expected in the request, in the sorted order in which the loop meets
  // them.
  struct Case {
    const char* name;
    bool child;
    std::optional<bool> fix_session;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"bare", false, std::nullopt, {"sO_DT", "sO_P"}},
      {"fix_session false is absent", false, false, {"sO_DT", "sO_P"}},
      {"fixed exit", false, true, {"sO_DT", "sO_DTF", "sO_P"}},
      {"children", true, std::nullopt, {"sO_C", "sO_DT", "sO_P"}},
      {"everything", true, true, {"sO_C", "sO_DT", "sO_DTF", "sO_P"}},
  };
  // Frames of earlier rows stay with the gateway, so each row waits for one more than the last and
  // reads the newest.
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = day_trade_args();
    if (c.child) args.child_info = wrapper;
    // Absent and false must give the same request; only true adds the sO_DTF part.
    args.fix_session = c.fix_session;
    gw().reply("AtxXBFTXORD", smart_reply("SmartOrderDTResponse", "dt"), 1);
    auto result = day_trade(args);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->guid, "dt");
    auto frames = gw().wait_frames(++count, 5s, {{"oprn", "AtxXBFTXORD"}});
    ASSERT_EQ(frames.size(), count);
    const auto& frame = frames.back();
    EXPECT_EQ(frame.params["webapi"], "SubscribeDT");
    EXPECT_FALSE(frame.params.contains("lino"));
    const Json request = request_of(frame);
    std::vector<std::string> members;
    for (const auto& [key, value] : request.items()) {
      members.push_back(key);
      // Every part is of the trading day, but for the children's own end date.
      EXPECT_EQ(value["stDate"], "2025/03/02") << key;
      // With the clock at 07:30 on 2 March in the exchange's zone, the UTC date would give
      // 2025/03/01 and fail here.
      EXPECT_EQ(value["endDate"], key == "sO_C" ? "2025/03/31" : "2025/03/02") << key;
      EXPECT_EQ(value["orderKindNo"], "1309") << key;
    }
    EXPECT_EQ(members, c.members);
    // Stays Full even when the children are Partial.
    EXPECT_EQ(request["sO_P"]["stopSign"], "F");
    EXPECT_EQ(request["sO_P"]["endTime"], "133000");
    EXPECT_EQ(request["sO_P"]["autoCancelMark"], "N");
    // The closing time goes out as a time condition of this part, while 133000 stays the end time
    // of the main one.
    EXPECT_EQ(request["sO_DT"]["sc1"], "N,TIME,TT,132000,1");
    if (c.child) {
      EXPECT_EQ(request["sO_C"]["stopSign"], "P");
      EXPECT_EQ(request["sO_C"]["orderLevel"], "1");
    }
  }
  EXPECT_TRUE(timed("[condition_daytrade]: "));
}

TEST_F(SliceAndDayTradeTest, DayTradeRefusals) {
  using Args = kavro_sdk::DayTradeArgs;
  // The separator rows matter because conditions are joined into one text with commas and
  // semicolons: a trigger value of "580;T,2330,MP,1,1" would read as two conditions.
  expect_refused<Args>(
      after_access<Args>({
          {"order", [](auto&, auto& a) { a.order.price.reset(); }, "Must Provide Price"},
          {"limit closing order without price",
           [](auto&, auto& a) { a.day_trade.price_type = ConditionPriceType::Limit; }, "Must Provide Price"},
          {"separator in a condition",
           [](auto&, auto& a) { a.conditions[0].trigger_value = "580;T,2330,MP,1,1"; },
           "Parameter trigger_value error, please check document"},
          {"separator in the closing time",
           [](auto&, auto& a) { a.day_trade.day_trade_end_time = "13?2000"; },
           "Parameter day_trade_end_time error, please check document"},
          {"children both empty", [](auto&, auto& a) { a.child_info = TPSLWrapper{}; },
           "TP / SL 物件不得皆為空值，請檢查輸入參數"},
          {"children end date form",
           [](auto&, auto& a) {
             // Valid but for the dashes in its end date: a market child needs no price, so the
             // date is the only fault.
             a.child_info =
                 TPSLWrapper{StopSign::Full,
                             TPSLOrder{TimeInForce::ROD, ConditionPriceType::Market,
                                       ConditionOrderType::Stock, "600", std::nullopt, std::nullopt},
                             std::nullopt, "2025-03-31", std::nullopt};
           },
           "日期格式錯誤"},
      }),
      day_trade_args(), [&](Args args) { return day_trade(std::move(args)); });
  // Conditions on different symbols and an end time that is no time at all go out as given.
  auto args = day_trade_args();
  // A plain condition order refuses mixed symbols; a day trade does not.
  args.conditions.push_back(matched_price("2317", "100"));
  args.end_time = "";
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderDTResponse", "dt"), 1);
  ASSERT_TRUE(day_trade(args).has_value());
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "AtxXBFTXORD"}});
  // One frame in all, which also shows that no row of the table above sent anything.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(request_of(frames[0])["sO_P"]["sc1"], "T,2330,MP,58000,1;T,2317,MP,10000,1");
  EXPECT_EQ(request_of(frames[0])["sO_P"]["endTime"], "");
}

}  // namespace
}  // namespace kavro

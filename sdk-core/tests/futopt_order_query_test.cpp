// The futures/options order and fill queries: the trading date with its night cut, the frames the
// queries send (byte for byte, against the fake gateway process), the date refusals that send
// nothing, the reply shapes, and the fill record with its text form.

#include <fake_gateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/futopt/order_query.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "logged_in_sdk.h"
#include "scoped_env.h"
#include "util/dates.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using models::auth::Account;
using models::futopt::FutOptFilledData;
using util::Json;
using namespace std::chrono_literals;
namespace ops = kavro_sdk::futopt;

// 04:59:59 at UTC+8 on 1 January 2025.
std::chrono::system_clock::time_point before_night_cut() {
  using namespace std::chrono;
  // 20:59:59 UTC on 31 December is 04:59:59 on 1 January at UTC+8, one second before the 05:00
  // night cut. The instant is built from UTC parts, so the machine's own time zone has no part in
  // it. Cases reach other moments by adding to it: one second more is exactly the cut.
  return sys_days(year(2024) / December / day(31)) + hours(20) + minutes(59) + seconds(59);
}

// Gives the trading date as compact digits such as 20241231, so a case can state the expected day
// as plain text. An empty market stands for a query over all markets.
std::string trading_day(std::chrono::system_clock::time_point t, std::optional<FutOptMarketType> market) {
  return util::format_date(ops::futopt_trading_date(t, market), util::DateForm::Compact);
}

using kavro::testing::ScopedTimeZone;

// Checks both sides of the cut to the second. Only the two night markets fall back to the previous
// day; day markets and an empty market change date at midnight UTC+8.
TEST(FutOptTradingDate, NightMarketsKeepThePreviousDayUntilFiveAtUtcPlus8) {
  const auto cut = before_night_cut();
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point t;
    std::optional<FutOptMarketType> market;
    const char* day;
  };
  // The offsets are relative to 04:59:59 on 1 January at UTC+8. Adding 19 hours gives 23:59:59 the
  // same day, where the night market has long passed its cut and keeps 1 January. Taking off 5
  // hours and one second gives 23:59:58 on 31 December, still the old day for a day market.
  const std::vector<Case> cases = {
      {"night futures at 04:59:59", cut, FutOptMarketType::FutureNight, "20241231"},
      {"night options at 04:59:59", cut, FutOptMarketType::OptionNight, "20241231"},
      {"night futures at 05:00:00", cut + 1s, FutOptMarketType::FutureNight, "20250101"},
      {"day futures at 04:59:59", cut, FutOptMarketType::Future, "20250101"},
      {"no market at 04:59:59", cut, std::nullopt, "20250101"},
      {"night futures at 23:59:59", cut + 19h, FutOptMarketType::FutureNight, "20250101"},
      {"day options just before midnight", cut - 5h - 1s, FutOptMarketType::Option, "20241231"},
  };
  // The same instants run under several process time zones, since the trading date must follow
  // UTC+8 and not the local clock. At the first instant the local date is still 31 December in
  // UTC0 and EST5EDT but 1 January in the other two, so a conversion through local time would fail
  // the day-market rows.
  for (const char* zone : {"UTC0", "EST5EDT", "Asia/Taipei", "Pacific/Kiritimati"}) {
    ScopedTimeZone tz(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      EXPECT_EQ(trading_day(c.t, c.market), c.day);
    }
  }
}

// Starts from one complete record and changes a key or two per case, so a failure points at the
// rule for that key. It covers number-to-text conversion, scaling of strike prices, enum codes,
// required keys and the array form.
TEST(FutOptFilledRecord, ReadsConvertsAndRefuses) {
  const Json base = {{"date", "2024/06/03"}, {"comp", 6460},   {"sett", "1234567"}, {"comm", "C0001"},
                     {"symb", "TXO"},        {"losh", 1},      {"txtr", 2},         {"txse", "00007"},
                     {"fxse", "F1"},         {"agpr", 19900},  {"agsh", 2},         {"fxpr", 19900.5},
                     {"fxtm", "09:00:01"},   {"exdt", 202406}, {"stpr", 185000},    {"capu", 1}};
  // Returns a patched copy and leaves the base untouched. The text "<absent>" removes a key; null
  // can't serve as that marker because a case needs a key that is present with a null value, which
  // the reader takes as no call/put.
  const auto with = [&](const Json& patch) {
    Json out = base;
    for (const auto& [key, value] : patch.items()) {
      if (value.is_string() && value == "<absent>") {
        out.erase(key);
      } else {
        out[key] = value;
      }
    }
    return out;
  };
  // Turns either result into one line of text, for failure messages and for the repeated-key check
  // at the end. Reader errors carry the prefix "error: ".
  const auto outcome = [](const Json& value) -> std::string {
    auto fill = models::futopt::read_futopt_filled_records(value);
    return fill ? util::single_line(*fill) : "error: " + fill.error().message;
  };
  auto plain = models::futopt::read_futopt_filled_records(base);
  // Stops the test here if the record didn't read, because the lines below dereference the result.
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->branch_no, "6460");
  // Branch and expiry arrive as integers and are kept as text: 6460 becomes "6460" and 202406
  // becomes "202406".
  EXPECT_EQ(plain->expiry_date, "202406");
  // Strike prices arrive in tenths, so 185000 reads as 18500.0. The fill prices are not scaled:
  // agpr 19900 stays 19900.
  EXPECT_EQ(plain->strike_price, 18500.0);
  EXPECT_EQ(plain->call_put, CallPut::Call);
  EXPECT_EQ(plain->order_type, FutOptOrderType::Auto);
  EXPECT_EQ(plain->filled_lot, 2);
  EXPECT_EQ(plain->user_def, std::nullopt);

  struct Case {
    const char* name;
    Json value;
    std::function<bool(const FutOptFilledData&)> check;  // none: the record must fail
  };
  // Call/put distinguishes three inputs: 0 is a value (UnSupported), null is no value, and an
  // unknown code such as 3 refuses the whole record, on either leg. 2147483648 is one more than a
  // signed 32-bit lot can hold. The second leg scales its strike like the first, 186005 to
  // 18600.5. In the 22-value array the position alone picks the field: index 4 is the symbol,
  // index 5 the side (2 is Sell) and index 12 the fill price.
  const std::vector<Case> cases = {
      {"call/put 0 is UnSupported", with({{"capu", 0}}),
       [](auto& f) { return f.call_put == CallPut::UnSupported; }},
      {"call/put null is none", with({{"capu", nullptr}}), [](auto& f) { return !f.call_put.has_value(); }},
      {"call/put 3 fails", with({{"capu", 3}}), nullptr},
      {"second leg call/put 3 fails", with({{"secp", 3}}), nullptr},
      {"no fill time fails", with({{"fxtm", "<absent>"}}), nullptr},
      {"branch as text fails", with({{"comp", "6460"}}), nullptr},
      {"lot beyond 32 bits fails", with({{"agsh", 2147483648LL}}), nullptr},
      {"second leg", with({{"sesy", "TXO2"}, {"seed", 202407}, {"sesp", 186005}, {"secp", 2}, {"sels", 2}}),
       [](auto& f) {
         return f.symbol_leg2 == "TXO2" && f.expiry_date_leg2 == "202407" && f.strike_price_leg2 == 18600.5 &&
                f.call_put_leg2 == CallPut::Put && f.buy_sell_leg2 == BSAction::Sell;
       }},
      {"user_def and unknown keys", with({{"clor", "n1"}, {"zzzz", 1}}),
       [](auto& f) { return f.user_def == "n1"; }},
      {"positional form",
       Json::array({"d", 6460, "s", "c",     "TXF",   2,       1,       nullptr, nullptr, "f",     1,
                    1,   2,    "t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       [](auto& f) { return f.symbol == "TXF" && f.buy_sell == BSAction::Sell && f.filled_price == 2.0; }},
      {"positional form, one value short", Json::array({"d", 6460, "s", "c", "TXF", 2, 1}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = models::futopt::read_futopt_filled_records(c.value);
    // An empty check means refusal is the expected outcome. Otherwise the record must read first,
    // since the check receives the dereferenced fill.
    if (c.check) {
      ASSERT_TRUE(fill) << fill.error().message;
      EXPECT_TRUE(c.check(*fill)) << outcome(c.value);
    } else {
      EXPECT_FALSE(fill) << outcome(c.value);
    }
  }
  // Repeated keys refuse the record, like the other gateway records.
  auto repeated = util::parse_json(R"({"date":"a","date":"b"})");
  // The parser accepts the repeated key; the refusal comes from the record reader. The case starts
  // from raw text because the patch helper assigns by key and so can't produce a duplicate.
  ASSERT_TRUE(repeated);
  EXPECT_NE(outcome(*repeated).find("duplicate field `date`"), std::string::npos) << outcome(*repeated);
}

// Pins the exact multi-line text, including field order, indentation and the comma after the last
// field. Callers who print fills would notice a change in any of these.
TEST(FutOptFilledRecord, TextForm) {
  auto fill = models::futopt::read_futopt_filled_records(Json{{"date", "2024/06/03"},
                                                              {"comp", 6460},
                                                              {"sett", "1234567"},
                                                              {"comm", "C0001"},
                                                              {"symb", "TX\"O"},
                                                              {"losh", 1},
                                                              {"txtr", 2},
                                                              {"txse", "00007"},
                                                              {"fxse", "F1"},
                                                              {"agpr", 19900},
                                                              {"agsh", 2},
                                                              {"fxpr", 19900},
                                                              {"fxtm", "09:00:01"},
                                                              {"exdt", 202406},
                                                              {"stpr", 199000},
                                                              {"capu", 2}});
  ASSERT_TRUE(fill) << fill.error().message;
  // A quote inside a text is escaped, and fields without a value print as None in the Python
  // flavour. Two number styles appear side by side: fill prices keep their decimal (19900.0),
  // while the strike, 199000 divided by ten, prints as 19900.
  EXPECT_EQ(util::multi_line(*fill, util::TextFlavor::Python),
            "FutOptFilledData {\n"
            "    date: \"2024/06/03\",\n"
            "    branch_no: \"6460\",\n"
            "    account: \"1234567\",\n"
            "    order_no: \"C0001\",\n"
            "    symbol: \"TX\\\"O\",\n"
            "    buy_sell: Buy,\n"
            "    order_type: Auto,\n"
            "    seq_no: \"00007\",\n"
            "    user_def: None,\n"
            "    filled_no: \"F1\",\n"
            "    filled_avg_price: 19900.0,\n"
            "    filled_lot: 2,\n"
            "    filled_price: 19900.0,\n"
            "    filled_time: \"09:00:01\",\n"
            "    expiry_date: \"202406\",\n"
            "    strike_price: 19900,\n"
            "    call_put: Put,\n"
            "    symbol_leg2: None,\n"
            "    expiry_date_leg2: None,\n"
            "    strike_price_leg2: None,\n"
            "    call_put_leg2: None,\n"
            "    buy_sell_leg2: None,\n"
            "}");
}

// Feeds reply bodies straight to the list reader, without the gateway. A null, missing or non-list
// value counts as no data, an empty list is a success with no fills, and one unreadable fill fails
// the whole list with the reader's reason inside the user-facing text.
TEST(FutOptQueryReplies, FillListShapes) {
  const auto fills = [](const char* text) -> std::string {
    auto value = util::parse_json(text);
    // Keeps a typing error in the test's own JSON apart from an answer of the reader; this text
    // matches no expected value.
    if (!value) return "bad test json";
    auto list = models::futopt::futopt_filled_data_from_reply(*value);
    return list ? std::to_string(list->size()) + " fills" : "error: " + list.error().display();
  };
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // The lambda runs while the table is built, so each row already holds its result and the loop
  // only compares.
  const std::vector<Case> cases = {
      {"fills: empty list", fills(R"({"XBFTXFILS":{"XBFTXFILS":[]}})"), "0 fills"},
      {"fills: null", fills(R"({"XBFTXFILS":null})"), "error: 查無資料"},
      {"fills: no key", fills(R"({"TAStatus":{}})"), "error: 查無資料"},
      {"fills: inner not a list", fills(R"({"XBFTXFILS":{"XBFTXFILS":{}}})"), "error: 查無資料"},
      {"fills: a bare text", fills(R"("text")"), "0 fills"},
      {"fills: an unreadable fill", fills(R"({"XBFTXFILS":{"XBFTXFILS":[{"date":"d"}]}})"),
       "error: 回傳格式解析失敗: 原因 missing field `comp` 請洽所屬營業員"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

// Adds to the logged-in SDK fixture the two halves of an expected frame and a minimal successful
// reply for each of the two operations.
class FutOptQueryTest : public testing::LoggedInSdkTest {
 protected:
  static std::string frame_text(const std::string& oprn, const std::string& request_id,
                                const std::string& params) {
    // The header object and the parameter object follow each other with nothing between them. The
    // request id is a parameter because it's only known once the frame has been sent.
    return R"({"_intf":"ICPXBF","_oprn":")" + oprn + R"(","_requestID":")" + request_id + R"("})" + params;
  }
  // Puts "_json" first and adds the closing brace, so the body passed in must not start or end
  // with a comma.
  static std::string params(const std::string& body) { return R"({"_json":1,)" + body + R"(})"; }
  // The list sits under the same key twice, one object inside the other. An empty status object
  // stands for success, and the empty list is enough here because only the sent frame matters.
  static Json orders_reply() {
    return {{"status", Json::object()}, {"body", {{"XBFTXORDS", {{"XBFTXORDS", Json::array()}}}}}};
  }
  static Json fills_reply() {
    return {{"status", Json::object()}, {"body", {{"XBFTXFILS", {{"XBFTXFILS", Json::array()}}}}}};
  }
};

// Compares whole frames as text, so key order, quoting and number-or-text choices all count. A
// change in how parameters are serialised shows up here even when the JSON would mean the same.
TEST_F(FutOptQueryTest, GoldenFrames) {
  // Freezes the SDK's idea of now at 04:59:59 UTC+8 on 1 January 2025. Today's queries therefore
  // carry 20250101, except night futures, which carry 20241231. It has to stay alive while the
  // cases run.
  util::ScopedClock clock(before_night_cut());
  // The parameter keys are in alphabetical order, so the varying ones (date, date1, lino) fall
  // between the fixed ones. That's why the fixed part is cut into three pieces; the first two end
  // in a comma and the tail, always last, doesn't.
  const std::string account = R"("clerk":"32801","comp":"6461",)";
  const std::string routing = R"("domn":"2",)";
  const std::string tail = R"("sbdm":"0","sett":"1234567")";
  struct Case {
    const char* name;
    const char* oprn;
    std::function<bool(kavro_sdk::KavroSdk&)> run;
    std::string params;
  };
  // With no market, lino is a list of four numbers; with one market it's a single quoted text.
  // "_verb" goes out for details and history only. Both date forms are sent as compact digits, a
  // missing end date leaves date1 out, and an end before the start is sent as given. 1 to 31 March
  // is a difference of 30 days and still passes; one day more is refused, as the refusal test
  // shows.
  const std::vector<Case> cases = {
      {"today's orders, all markets", "GetXBFTXOrd",
       [](auto& sdk) { return ops::get_order_results(sdk, kFutopt, std::nullopt).has_value(); },
       params(R"("_zero":0,)" + account + R"("date":"20250101",)" + routing + R"("lino":[1,2,31,32],)" +
              tail)},
      {"today's night futures, before the cut", "GetXBFTXOrd",
       [](auto& sdk) {
         return ops::get_order_results(sdk, kFutopt, FutOptMarketType::FutureNight).has_value();
       },
       params(R"("_zero":0,)" + account + R"("date":"20241231",)" + routing + R"("lino":"31",)" + tail)},
      {"today's futures with details", "GetXBFTXOrd",
       [](auto& sdk) {
         return ops::get_order_results_detail(sdk, kFutopt, FutOptMarketType::Future).has_value();
       },
       params(R"("_verb":"1","_zero":0,)" + account + R"("date":"20250101",)" + routing + R"("lino":"1",)" +
              tail)},
      {"order history, mixed date forms", "GetXBFTXOrd",
       [](auto& sdk) {
         return ops::order_history(sdk, kFutopt, "2024/03/01", "20240331", std::nullopt).has_value();
       },
       params(R"("_verb":"1","_zero":0,)" + account + R"("date":"20240301","date1":"20240331",)" + routing +
              R"("lino":[1,2,31,32],)" + tail)},
      {"order history, end before start", "GetXBFTXOrd",
       [](auto& sdk) {
         return ops::order_history(sdk, kFutopt, "20240310", "20240301", FutOptMarketType::UnSupported)
             .has_value();
       },
       params(R"("_verb":"1","_zero":0,)" + account + R"("date":"20240310","date1":"20240301",)" + routing +
              R"("lino":"UnSupported",)" + tail)},
      {"fills without an end date", "GetXBFTXFIL",
       [](auto& sdk) {
         return ops::get_filled(sdk, kFutopt, FutOptMarketType::OptionNight, "2024/03/05", std::nullopt)
             .has_value();
       },
       params(R"("_zero":0,)" + account + R"("date":"20240305",)" + routing + R"("lino":"32",)" + tail)},
      {"fills over 30 days", "GetXBFTXFIL",
       [](auto& sdk) {
         return ops::get_filled(sdk, kFutopt, FutOptMarketType::Option, "20240301", "20240331").has_value();
       },
       params(R"("_zero":0,)" + account + R"("date":"20240301","date1":"20240331",)" + routing +
              R"("lino":"2",)" + tail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gateway's record of frames grows over the cases, and several share an operation, so the
    // count before the call is the reference for finding the new frame.
    const auto before = gw().frames({{"oprn", c.oprn}}).size();
    // The reply is set before the call because the query returns only when it has its outcome. The
    // operation name is wrapped in a string so that text is compared, not pointers.
    gw().reply(c.oprn, std::string(c.oprn) == "GetXBFTXFIL" ? fills_reply() : orders_reply(), 1);
    EXPECT_TRUE(c.run(*sdk_));
    auto frames = gw().wait_frames(static_cast<int>(before) + 1, 5s, {{"oprn", c.oprn}});
    // Requires exactly one new frame, which rules out a query sent twice, and guards the access to
    // the last frame below.
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().data, frame_text(c.oprn, frames.back().request_id, c.params));
  }
}

// Each refusal has to come from the SDK itself, before any traffic: the right error text, no frame
// at the gateway and no timing line in the log.
TEST_F(FutOptQueryTest, RefusalsSendNothing) {
  const std::string range = "Maximum query period is 30 days. Please adjust the parameters.";
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(kavro_sdk::KavroSdk&)> run;  // the error's text
    std::string expected;
  };
  // Takes any of the query result types. A call that wrongly succeeds gives an empty optional,
  // which never equals the expected text, so the case fails without a separate check.
  const auto error_of = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error().display();
  };
  // 1 March to 1 April is 31 days, one over the limit. The stock account case for fills also has a
  // dashed date, yet expects the account error, which fixes the order: account first, then dates.
  // The permission case has to stay last, because it changes the shared SDK and nothing in the
  // loop restores it.
  const std::vector<Case> cases = {
      {"history over 31 days",
       [&](auto& sdk) {
         return error_of(ops::order_history(sdk, kFutopt, "2024/03/01", "2024/04/01", std::nullopt));
       },
       range},
      {"history with dashes",
       [&](auto& sdk) {
         return error_of(ops::order_history(sdk, kFutopt, "2024-03-01", "20240302", std::nullopt));
       },
       "日期格式錯誤"},
      {"history with a bad end",
       [&](auto& sdk) {
         return error_of(ops::order_history(sdk, kFutopt, "20240301", "2024/13/01", std::nullopt));
       },
       "日期格式錯誤"},
      {"fills over 31 days",
       [&](auto& sdk) {
         return error_of(ops::get_filled(sdk, kFutopt, FutOptMarketType::Future, "20240301", "20240401"));
       },
       range},
      {"fills with dashes",
       [&](auto& sdk) {
         return error_of(ops::get_filled(sdk, kFutopt, FutOptMarketType::Future, "2024-03-05", std::nullopt));
       },
       "日期格式錯誤"},
      {"stock account",
       [&](auto& sdk) { return error_of(ops::get_order_results(sdk, kStock, std::nullopt)); },
       "帳號類別錯誤"},
      {"stock account for fills",
       [&](auto& sdk) {
         return error_of(ops::get_filled(sdk, kStock, FutOptMarketType::Future, "2024-03-05", std::nullopt));
       },
       "帳號類別錯誤"},
      {"permission missing",
       [&](auto& sdk) {
         // Leaves the session with the accounting permission alone, so the order query is the one
         // refused.
         sdk.set_permissions(models::auth::PermissionSet{PermissionModule::FutoptAccounting});
         return error_of(ops::get_order_results_detail(sdk, kFutopt, std::nullopt));
       },
       "此 API KEY 未授權該功能"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the log lines of setup and earlier cases, so the timing check below sees this case
    // only.
    capture_.sink().clear();
    EXPECT_EQ(c.run(*sdk_), c.expected);
    // No operation filter here: a frame of whatever kind, from this case or an earlier one, fails
    // the test.
    EXPECT_TRUE(gw().frames().empty());
    for (const auto& line : capture_.sink().lines()) {
      // These prefixes belong to the lines that report how long a call took. They're written even
      // when the gateway answers with an error, so their absence shows the call stopped earlier.
      for (const char* timing : {"[order_result]: ", "[order_history]: ", "[get filled]: "}) {
        EXPECT_FALSE(line.message.starts_with(timing)) << line.message;
      }
    }
  }
}

// Runs the order list through the real query and gateway, so the status part of the reply is
// covered along with the body shapes.
TEST_F(FutOptQueryTest, OrderListShapes) {
  struct Case {
    const char* name;
    Json action;
    std::string expected;
  };
  const auto body = [](Json value) { return Json{{"status", Json::object()}, {"body", std::move(value)}}; };
  // Holds just the five keys an order can't do without; all others may be absent.
  const Json order = {
      {"domn", 2}, {"date", "2025/03/10"}, {"txse", "7"}, {"comp", 6461}, {"sett", "1234567"}};
  // Missing lists count as no data, but an inner value that isn't a list, such as 7, is a format
  // error. The fill reader treats that shape as no data instead, so the two can't share one rule.
  // With a no-data status the gateway's own cause becomes the message in place of the general
  // text.
  const std::vector<Case> cases = {
      {"two orders", body({{"XBFTXORDS", {{"XBFTXORDS", Json::array({order, order})}}}}), "2 orders"},
      {"empty list", body({{"XBFTXORDS", {{"XBFTXORDS", Json::array()}}}}), "0 orders"},
      {"no inner list", body({{"XBFTXORDS", Json::object()}}), "error: 查無資料"},
      {"nothing", body(Json::object()), "error: 查無資料"},
      {"not a list", body({{"XBFTXORDS", {{"XBFTXORDS", 7}}}}),
       "error: 回傳格式解析失敗: 原因 invalid type: integer `7`, expected a sequence 請洽所屬營業員"},
      {"an unreadable order", body({{"XBFTXORDS", {{"XBFTXORDS", Json::array({Json{{"domn", 2}}})}}}}),
       "error: 回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
      {"no-data status",
       {{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無委託"}}}},
       "error: 查無委託"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw().reply("GetXBFTXOrd", c.action, 1);
    auto list = ops::get_order_results_detail(*sdk_, kFutopt, std::nullopt);
    EXPECT_EQ(list ? std::to_string(list->size()) + " orders" : "error: " + list.error().display(),
              c.expected);
  }
}

// Makes three calls in a fixed order, one failed order query, one failed fill query and one good
// one, then checks the log they leave. Adding or moving a call changes the line indexes at the
// end.
TEST_F(FutOptQueryTest, GatewayFailuresAndTimingLines) {
  gw().reply("GetXBFTXOrd", {{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無委託"}}}}, 1);
  auto none = ops::get_order_results(*sdk_, kFutopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "查無委託");
  // Must hold before the next line uses the pointer; it's null when the error is of another kind.
  ASSERT_NE(none.error().get_if<KavroError>(), nullptr);
  EXPECT_TRUE(none.error().get_if<KavroError>()->is<KavroError::NoDataResponse>());

  gw().reply("GetXBFTXFIL", {{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無成交"}}}}, 1);
  auto no_fills = ops::get_filled(*sdk_, kFutopt, FutOptMarketType::Future, "20240301", std::nullopt);
  ASSERT_FALSE(no_fills);
  EXPECT_EQ(no_fills.error().display(), "查無成交");

  // Leaves out txse and the expiry, strike and call/put keys, which a fill may lack.
  const Json fill = {{"date", "2024/06/03"}, {"comp", 6461}, {"sett", "1234567"}, {"comm", "C0001"},
                     {"symb", "FITX"},       {"losh", 2},    {"txtr", 0},         {"fxse", "F1"},
                     {"agpr", 20000},        {"agsh", 1},    {"fxpr", 20000},     {"fxtm", "09:00:01"}};
  gw().reply("GetXBFTXFIL",
             {{"status", Json::object()}, {"body", {{"XBFTXFILS", {{"XBFTXFILS", {fill, fill}}}}}}}, 1);
  auto fills = ops::get_filled(*sdk_, kFutopt, FutOptMarketType::Future, "20240301", std::nullopt);
  ASSERT_TRUE(fills) << fills.error().display();
  ASSERT_EQ(fills->size(), 2u);
  EXPECT_EQ((*fills)[0].buy_sell, BSAction::Sell);

  std::vector<std::string> lines;
  for (const auto& line : capture_.sink().lines()) {
    // Keeps the two targets the queries log under, so lines from other parts of the SDK don't
    // shift the positions.
    if (line.target == "client" || line.target == kFutoptResultTarget) lines.push_back(line.message);
  }
  // Two lines per call, one at the start and one with the timing, give six for three calls. The
  // assertion also keeps the indexes up to 5 in range.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("[get_order_results] account=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[order_result]: ")) << lines[1];  // also after a failed call
  EXPECT_EQ(lines[2], "[get_filled]");
  EXPECT_TRUE(lines[3].starts_with("[get filled]: ")) << lines[3];
  EXPECT_EQ(lines[4], "[get_filled]");
  EXPECT_TRUE(lines[5].starts_with("[get filled]: ")) << lines[5];
}

}  // namespace
}  // namespace kavro

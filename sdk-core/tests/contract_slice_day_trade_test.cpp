// Time-slice and day-trade condition orders: the description's rules and conversions, the records
// and request texts byte for byte, the closing order of a day trade; then the submissions against
// the fake gateway process: the checks before anything is sent, the command frames, the parts of a
// day-trade request and its trading day.

#include <fake_gateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/contract.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/contract/contract_order.h"
#include "kavro/models/contract/order_content.h"
#include "kavro/models/contract/split_description.h"
#include "logged_in_sdk.h"
#include "util/dates.h"
#include "util/json.h"

namespace kavro {
namespace {

using namespace models::contract;
using models::auth::Account;
using models::auth::PersonalInfo;
using util::Json;
using namespace std::chrono_literals;

// Registered while static objects are initialised, so googletest knows the environment before its
// runner starts. Googletest takes ownership of the pointer, so nothing here deletes it. The
// variable exists to give the registration call a place at namespace scope.
auto* const kGatewayEnvironment = ::testing::AddGlobalTestEnvironment(new testing::FakeGatewayEnvironment);

// The expected texts repeat these values: "6460" comes out as unit and "26" as acno.
const Account kStockAccount{"6460", "26", "stock", "王小明"};

// The expected records carry ptid both as ID and as subscribeUser, and the address at the end of
// lmor as IPAddress. Changing either value breaks the byte-for-byte comparisons.
PersonalInfo user() {
  PersonalInfo info;
  info.ptid = "A123456789";
  info.lmor = "wss://gw//10.0.0.1";
  return info;
}

// With the default of noon UTC, 1 March is also the exchange's current day in the slice tests.
// Pass a late hour to get a moment when the exchange has already moved on to the next day.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 12, int min = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min);
}

// Tied to kBuyContent: 580 is sent as 58000, in hundredths, and 2000 shares as stockNos 2. Only
// the market varies between callers, so a change to any other value here must be made in the
// expected texts too.
ConditionOrder stock_order(ConditionMarketType market = ConditionMarketType::Common) {
  return ConditionOrder{BSAction::Buy,
                        "2330",
                        "580",
                        2000,
                        market,
                        ConditionPriceType::Limit,
                        TimeInForce::ROD,
                        ConditionOrderType::Stock};
}

// A market order, so it carries no price. The quantity is in contracts. The final digit of the
// symbol belongs to the contract's year, which is why the submission test running in March 2025
// replaces it with TXFC5.
FutOptConditionOrder future_order(FutOptConditionMarketType market = FutOptConditionMarketType::Future) {
  return FutOptConditionOrder{market,           BSAction::Sell,
                              "TXFF6",          FutOptConditionPriceType::Market,
                              std::nullopt,     2,
                              TimeInForce::IOC, FutOptConditionOrderType::Close};
}

// The interval and start time are fixed because the expected descriptions and clock conditions
// contain 30 and 093000. Leaving out the end time suits Type1, which refuses one; methods that
// need it must be given it explicitly before they can pass check_split_description.
SplitDescription split(TimeSliceOrderType method, std::int64_t single, std::optional<std::int64_t> total,
                       std::optional<std::string> end_time = std::nullopt) {
  return SplitDescription{method, 30, single, total, "093000", std::move(end_time)};
}

// The trigger value is a price as text and is sent in hundredths: matched("2330", "580") becomes
// the condition T,2330,MP,58000,1.
Condition matched(std::string symbol, std::string value) {
  return Condition{TradingType::Reference, std::move(symbol), TriggerContent::MatchedPrice, std::move(value),
                   Operator::GreaterThanOrEqual};
}

// Turns either outcome into one string, so a table row can expect success and an exact error
// message through the same field. The value itself is never printed, so T needs no stream
// operator.
template <typename T>
std::string error_text(const std::expected<T, GeneralError>& r) {
  return r ? std::string("<success>") : r.error().display();
}

// The content of stock_order() after fill_content_account, with `middle` in place of its
// "buySell" ... "priceMark" keys.
std::string content(const std::string& middle) {
  // Keys stand in byte order, capitals first, because that is how the records are written. The
  // middle part must therefore hold only keys that sort between amount and stockNos, in that same
  // order, with no comma at either end.
  return R"({"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0","acno":"26","amount":0,)" + middle +
         R"(,"stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})";
}
// The main order's content. A closing order's content differs from it in buySell, offsetType,
// price and possibly priceMark. The offsetType here is a single space, not an empty string, and
// closing orders send "0" instead.
const std::string kBuyContent =
    content(R"("buySell":"B","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01",)"
            R"("marketType":"T","notify":"O","offsetType":" ","orderCond":" ","orderKind":"0","price":58000,)"
            R"("priceMark":"0")");

// The first argument has to begin with the value of autoCancelMark, quotes and comma included,
// since the key is already written: "" for time slices and closing orders, "Y" or "N" for the main
// order of a day trade. The second argument ends without a comma.
std::string record(const std::string& dates_and_kind, const std::string& rest) {
  return R"({"autoCancelMark":)" + dates_and_kind + rest +
         R"(,"subscribeCh":"32802","subscribeUser":"A123456789"})";
}

// ---- the description

TEST(TimeSliceDescription, WhichOptionalFieldsEachMethodTakes) {
  using M = TimeSliceOrderType;
  constexpr const char* kEndTime = "Parameter end_time error, please check document";
  constexpr const char* kTotal = "Parameter total_quantity error, please check document";
  struct Case {
    M method;
    bool end_time;
    bool total;
    const char* expected;
  };
  // Type1 refuses an end time, while Types 2, 4 and 7 fail without one. Types 5 and 7 need a total
  // and Types 4 and 6 refuse it. Types 1 to 3 show no total error: Type1 passes with a total, and
  // Type3 passes without one.
  const Case cases[] = {
      {M::Type1, false, true, "<success>"},
      {M::Type1, true, false, kEndTime},
      {M::Type2, false, false, kEndTime},
      {M::Type2, true, true, "<success>"},
      {M::Type3, true, false, "<success>"},
      {M::Type4, true, false, "<success>"},
      {M::Type4, true, true, kTotal},
      {M::Type4, false, true, kEndTime},  // the end time is judged first
      {M::Type6, true, true, kTotal},
      {M::Type5, true, false, kTotal},
      {M::Type5, true, true, "<success>"},
      {M::Type7, true, false, kTotal},
      {M::Type7, false, false, kEndTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(member_name(c.method)) + (c.end_time ? " end" : "") + (c.total ? " total" : ""));
    // Only the presence of the two fields varies between rows; the single portion, the total and
    // the end time themselves stay valid, so an error can come only from a missing or unwanted
    // field.
    auto d = split(c.method, 1000, c.total ? std::optional<std::int64_t>(5000) : std::nullopt,
                   c.end_time ? std::optional<std::string>("133000") : std::nullopt);
    EXPECT_EQ(error_text(check_split_description(d)), c.expected);
  }
}

TEST(TimeSliceDescription, QuantitiesSentForStockAndFutOpt) {
  using M = TimeSliceOrderType;
  using Market = ConditionMarketType;
  struct Case {
    const char* name;
    M method;
    Market market;
    std::int64_t single;
    std::optional<std::int64_t> total;
    const char* expected;  // "single/total" (total "null" when absent) or the error text
  };
  // Two rules combine here. Common and Fixing divide shares by 1000 and refuse a remainder, while
  // the odd-lot markets send shares unchanged. Types 5 and 7 skip the division even on Common, so
  // 1500 passes there but fails for Type4. For Types 4 to 7 the total goes out as 0 whatever was
  // given; for Type1 an absent total stays null.
  const Case cases[] = {
      {"lots on the board-lot market", M::Type2, Market::Common, 2000, 10000, "2/10"},
      {"fixing counts lots too", M::Type1, Market::Fixing, 3000, std::nullopt, "3/null"},
      {"shares on the odd-lot markets", M::Type2, Market::IntradayOdd, 2000, 10000, "2000/10000"},
      {"odd lot", M::Type3, Market::Odd, 999, 999, "999/999"},
      {"Type5 keeps shares, total 0", M::Type5, Market::Common, 1500, 5000, "1500/0"},
      {"Type7 keeps shares, total 0", M::Type7, Market::Common, 1500, 5000, "1500/0"},
      {"Type4 lots, total 0", M::Type4, Market::Common, 3000, std::nullopt, "3/0"},
      {"Type6 lots, total 0", M::Type6, Market::Fixing, 1000, std::nullopt, "1/0"},
      {"a single portion below one lot", M::Type1, Market::Common, 999, std::nullopt,
       "Quantity must be multiply of 1000, input is 999"},
      {"a single portion with a remainder", M::Type4, Market::Common, 1500, std::nullopt,
       "Quantity must be multiply of 1000, input is 1500"},
      {"a total with a remainder", M::Type2, Market::Common, 2000, 10500,
       "Quantity must be multiply of 1000, input is 10500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No row passes an end time, although Type2 and others require one. The conversion judges
    // quantities only, so a caller must run check_split_description separately.
    auto converted = split_description_for_stock(stock_order(c.market), split(c.method, c.single, c.total));
    if (!converted) {
      EXPECT_EQ(converted.error().display(), c.expected);
      continue;
    }
    const std::string total = converted->total_quantity ? std::to_string(*converted->total_quantity) : "null";
    EXPECT_EQ(std::to_string(converted->single_quantity) + "/" + total, c.expected);
  }
  // Lots of futures/options are sent as given; only the total rule applies.
  auto futopt = split_description_for_futopt(split(M::Type2, 3, 10, "133000"));
  // Unlike the stock conversion, this one returns the description directly: with no division by
  // 1000 there is no remainder to refuse. A portion of 3 and a total of 10 stay as they are, and a
  // missing total for Type6 becomes 0.
  EXPECT_EQ(futopt.single_quantity, 3);
  EXPECT_EQ(futopt.total_quantity, 10);
  EXPECT_EQ(split_description_for_futopt(split(M::Type6, 3, std::nullopt, "133000")).total_quantity, 0);
}

TEST(TimeSliceDescription, WireFormAndMethodCodes) {
  // Absent optional fields are written as null rather than left out. The method goes out as a
  // quoted code, while the interval and quantities are plain numbers.
  EXPECT_EQ(util::dump_json(util::write_record(split(TimeSliceOrderType::Type1, 2, std::nullopt))),
            R"({"endTime":null,"interval":30,"method":"41","singleQuantity":2,"startTime":"093000",)"
            R"("totalQuantity":null})");
  // The codes do not follow the order of the enumerators: Types 1 to 3 have 41, 46 and 47, and
  // Types 4 to 7 run from 16 to 19. A code therefore cannot be calculated from the enumerator's
  // position.
  const std::pair<TimeSliceOrderType, const char*> codes[] = {
      {TimeSliceOrderType::Type1, "41"}, {TimeSliceOrderType::Type2, "46"}, {TimeSliceOrderType::Type3, "47"},
      {TimeSliceOrderType::Type4, "16"}, {TimeSliceOrderType::Type5, "17"}, {TimeSliceOrderType::Type6, "18"},
      {TimeSliceOrderType::Type7, "19"},
  };
  for (const auto& [method, code] : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(util::write_record(split(method, 1, 5, "133000"))["method"], code);
  }
}

// ---- time-slice records

TEST(TimeSliceRecords, RequestByteForByte) {
  // The quantities are already in lots, as they are after split_description_for_stock. The request
  // prints 2 and 10 unchanged, so converting them again or passing shares here would send the
  // wrong amounts.
  const auto description = split(TimeSliceOrderType::Type2, 2, 10, "133000");
  auto body = build_time_slice_body("2025/03/01", "2025/08/28", StopSign::Partial, description, stock_order(),
                                    user(), kStockAccount);
  ASSERT_TRUE(body.has_value()) << body.error().display();
  // The request has two parts side by side: Description holds the schedule and po the order
  // record. The start time appears in both, as startTime and inside the clock condition sc1, and
  // the end time only in Description, since the record's own endTime is empty.
  EXPECT_EQ(time_slice_request_text(description, *body),
            R"({"pso":{"Description":{"endTime":"133000","interval":30,"method":"46","singleQuantity":2,)"
            R"("startTime":"093000","totalQuantity":10},"po":)" +
                record(R"("","endDate":"2025/08/28","endTime":"","orderKindNo":"1303","orderLevel":"0",)",
                       R"("sc1":"N,TIME,TT,093000,1","si1":)" + kBuyContent +
                           R"(,"stDate":"2025/03/01","stopSign":"P")") +
                "}}");
}

TEST(TimeSliceRecords, StartConditionKindAndRefusals) {
  // The futures rows use TXFF6, whose contract year is 2026. Fixing the day inside that year keeps
  // the outcome independent of the date on which the tests run.
  util::ScopedClock clock(utc(2026, 3, 1));
  struct Case {
    const char* name;
    // Hides whether a row builds a stock or a futures/options body, so that both kinds can share
    // one table and one set of checks.
    std::function<std::expected<SmartOrderBody, GeneralError>()> build;
    const char* sc1;
    const char* kind;
  };
  auto stock = [](TimeSliceOrderType method, ConditionMarketType market) {
    // Captures by copy because the returned lambda runs later, in the loop, when the outer
    // lambda's parameters no longer exist. Capturing by reference would leave them dangling.
    return [=] {
      // The dates "a" and "b" are no dates, and Type1 is given an end time that
      // check_split_description would refuse. The builder accepts both, so these checks belong to
      // the caller and must come before it.
      return build_time_slice_body("a", "b", StopSign::Full, split(method, 1, 1, "120000"),
                                   stock_order(market), user(), kStockAccount);
    };
  };
  auto futopt = [](TimeSliceOrderType method, FutOptConditionMarketType market) {
    return [=] {
      // The stock account is used for futures and options too, because the builder does not judge
      // the account's kind. The submission functions do that as their first check.
      return build_futopt_time_slice_body("a", "b", StopSign::Full, split(method, 1, 1, "120000"),
                                          future_order(market), user(), kStockAccount);
    };
  };
  // Types 4 and 7 replace the given 093000 with 091000 in the clock condition, and this holds for
  // night futures and options as well. The order kind follows the market: 1303 for board lots and
  // fixing, 1305 for intraday odd lots, 2303 for futures and 3303 for options.
  const Case cases[] = {
      {"stock Type1", stock(TimeSliceOrderType::Type1, ConditionMarketType::Common), "N,TIME,TT,093000,1",
       "1303"},
      {"stock Type4 starts with the session", stock(TimeSliceOrderType::Type4, ConditionMarketType::Fixing),
       "N,TIME,TT,091000,1", "1303"},
      {"intraday odd lot", stock(TimeSliceOrderType::Type3, ConditionMarketType::IntradayOdd),
       "N,TIME,TT,093000,1", "1305"},
      {"future", futopt(TimeSliceOrderType::Type1, FutOptConditionMarketType::FutureNight),
       "N,TIME,TT,093000,1", "2303"},
      {"option", futopt(TimeSliceOrderType::Type7, FutOptConditionMarketType::OptionNight),
       "N,TIME,TT,091000,1", "3303"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = c.build();
    ASSERT_TRUE(body.has_value()) << body.error().display();
    EXPECT_EQ(body->sc1, c.sc1);
    EXPECT_EQ(body->order_kind_no, c.kind);
  }
  // A start time that goes into the condition may not carry a separator of the condition texts; a
  // method that starts with the session does not send it there.
  auto description = split(TimeSliceOrderType::Type1, 1, 1);
  // Copied unchanged into sc1, this text would end the clock condition at the semicolon and append
  // T,2330,MP,1,1 as a second condition, so the order could trigger on a price the description
  // never named.
  description.start_time = "0930;T,2330,MP,1,1";
  EXPECT_EQ(error_text(build_time_slice_body("a", "b", StopSign::Full, description, stock_order(), user(),
                                             kStockAccount)),
            "Parameter start_time error, please check document");
  description.method = TimeSliceOrderType::Type4;
  EXPECT_TRUE(
      build_time_slice_body("a", "b", StopSign::Full, description, stock_order(), user(), kStockAccount)
          .has_value());
}

// ---- day-trade records

TEST(DayTradeRecords, ClosingOrderFollowsTheMainOrder) {
  struct Case {
    const char* name;
    BSAction side;
    ConditionOrderType type;
    ConditionDayTrade day_trade;
    const char* buy_sell;
    const char* order_kind;
    std::int32_t price;
    const char* price_mark;
  };
  // The side is reversed, and the order kind becomes 2 for margin, 1 for a short sale, and 0 for
  // stock and day trade. Only a limit order carries a price: 101.5 becomes 10150. The other price
  // types send 0 and differ by their mark: 1 for market, 6 for limit down, 7 for reference.
  const Case cases[] = {
      {"buying on margin",
       BSAction::Buy,
       ConditionOrderType::Margin,
       {"132000", false, "101.5", ConditionPriceType::Limit},
       "S",
       "2",
       10150,
       "0"},
      {"selling short",
       BSAction::Sell,
       ConditionOrderType::Short,
       {"132000", false, std::nullopt, ConditionPriceType::Market},
       "B",
       "1",
       0,
       "1"},
      {"buying stock",
       BSAction::Buy,
       ConditionOrderType::Stock,
       {"132000", false, std::nullopt, ConditionPriceType::LimitDown},
       "S",
       "0",
       0,
       "6"},
      {"selling a day trade",
       BSAction::Sell,
       ConditionOrderType::DayTrade,
       {"132000", false, std::nullopt, ConditionPriceType::Reference},
       "B",
       "0",
       0,
       "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = stock_order();
    order.buy_sell = c.side;
    order.order_type = c.type;
    auto main = stock_order_content(order);
    ASSERT_TRUE(main.has_value());
    // The account must be filled in before the closing order is derived. day_trade_exit_content
    // receives no account, so the acno of 26 checked below can only come from the main content;
    // with the steps swapped it would be missing.
    fill_content_account(*main, kStockAccount, user());
    auto exit = day_trade_exit_content(*main, order, c.day_trade);
    ASSERT_TRUE(exit.has_value()) << exit.error().display();
    EXPECT_EQ(exit->buy_sell, c.buy_sell);
    EXPECT_EQ(exit->order_kind, c.order_kind);
    EXPECT_EQ(exit->price, c.price);
    EXPECT_EQ(exit->price_mark, c.price_mark);
    EXPECT_EQ(exit->offset_type, "0");
    EXPECT_EQ(exit->acno, "26");
    EXPECT_EQ(exit->stock_nos, 2);
  }
  auto order = stock_order();
  order.buy_sell = BSAction::UnDefined;
  // The empty content and day-trade arguments show that a side without an opposite is refused on
  // its own, with no need for a complete main order.
  EXPECT_EQ(error_text(day_trade_exit_content({}, order, {})), "No UnSupported or UnDefined type");
}

TEST(DayTradeRecords, LimitClosingOrderNeedsAPrice) {
  struct Case {
    ConditionPriceType price_type;
    std::optional<std::string> price;
    const char* expected;
  };
  // A price is required and checked for its form only when the closing order is a limit order.
  // 58.5 passes, while 58.123 has three decimals and is refused.
  const Case cases[] = {
      {ConditionPriceType::Limit, std::nullopt, "Must Provide Price"},
      {ConditionPriceType::Limit, "58.123",
       "Price should be numbers with up to 2 decimal places, input is 58.123"},
      {ConditionPriceType::Limit, "abc", "Price should be numbers with up to 2 decimal places, input is abc"},
      {ConditionPriceType::Limit, "58.5", "<success>"},
      {ConditionPriceType::Market, std::nullopt, "<success>"},
      {ConditionPriceType::Market, "58", "<success>"},  // sent at 0 whatever the price
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price.value_or("none"));
    const ConditionDayTrade day_trade{"132000", true, c.price, c.price_type};
    // Only the error matters, so the outcome is moved into a std::expected that error_text can
    // read; the 0 simply stands for success.
    std::expected<int, GeneralError> result = 0;
    if (auto ok = check_condition_day_trade(day_trade); !ok) result = std::unexpected(ok.error());
    EXPECT_EQ(error_text(result), c.expected);
  }
}

TEST(DayTradeRecords, RequestByteForByte) {
  // auto_cancel reaches only the main order's record, as "Y". The records of both closing orders
  // leave autoCancelMark empty.
  const ConditionDayTrade day_trade{"131500", true, "590", ConditionPriceType::Limit};
  // The two conditions name different symbols and are joined with a semicolon in the order given.
  // The end time is empty on purpose and is written as an empty string.
  auto parent = build_day_trade_body("2025/03/02", "", StopSign::UntilEnd,
                                     {matched("2330", "580"), matched("2317", "100")}, stock_order(), user(),
                                     kStockAccount, day_trade.auto_cancel);
  auto exit = build_day_trade_exit_body("2025/03/02", stock_order(), user(), kStockAccount, day_trade);
  // The fixed-session closing order takes neither the price of 590 nor the closing time from the
  // day-trade settings: it is sent at price 0 with mark A and a clock condition at 134000.
  auto fixed = build_day_trade_fixed_exit_body("2025/03/02", stock_order(), user(), kStockAccount, day_trade);
  ASSERT_TRUE(parent.has_value() && exit.has_value() && fixed.has_value());
  // The fixed middle keys are joined to the price part by a lambda called on the spot, which lets
  // the result be const. The limit price of 590 appears as 59000.
  const std::string exit_content = [](const char* price) {
    return content(
        std::string(R"("buySell":"S","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,)"
                    R"("leadingCode":"01","marketType":"T","notify":"O","offsetType":"0","orderCond":" ",)"
                    R"("orderKind":"0",)") +
        price);
  }(R"("price":59000,"priceMark":"0")");
  const std::string fixed_content = content(
      R"("buySell":"S","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01",)"
      R"("marketType":"T","notify":"O","offsetType":"0","orderCond":" ","orderKind":"0","price":0,)"
      R"("priceMark":"A")");
  // All three records start and end on the same trading day, so they share this fragment.
  const std::string day = R"("endDate":"2025/03/02","endTime":"")";
  // orderLevel tells the parts apart: 0 for the main order, 2 for the closing order and 3 for the
  // fixed-session one, all under order kind 1309. UntilEnd gives the main order stopSign N, yet
  // both closing orders carry F, so they do not inherit it.
  const std::string expected = R"({"sO_DT":)" +
                               record(R"("",)" + day + R"(,"orderKindNo":"1309","orderLevel":"2",)",
                                      R"("sc1":"N,TIME,TT,131500,1","si1":)" + exit_content +
                                          R"(,"stDate":"2025/03/02","stopSign":"F")") +
                               R"(,"sO_DTF":)" +
                               record(R"("",)" + day + R"(,"orderKindNo":"1309","orderLevel":"3",)",
                                      R"("sc1":"N,TIME,TT,134000,1","si1":)" + fixed_content +
                                          R"(,"stDate":"2025/03/02","stopSign":"F")") +
                               R"(,"sO_P":)" +
                               record(R"("Y",)" + day + R"(,"orderKindNo":"1309","orderLevel":"0",)",
                                      R"("sc1":"T,2330,MP,58000,1;T,2317,MP,10000,1","si1":)" + kBuyContent +
                                          R"(,"stDate":"2025/03/02","stopSign":"N")") +
                               "}";
  // The first member is the children's record. When absent it produces no sO_C key at all, rather
  // than a null.
  EXPECT_EQ(request_text(DayTradeRequest{std::nullopt, *exit, *fixed, *parent}), expected);
  // The closing time goes into a clock condition: no separators.
  EXPECT_EQ(
      error_text(build_day_trade_exit_body("d", stock_order(), user(), kStockAccount,
                                           {"1315,00", true, std::nullopt, ConditionPriceType::Market})),
      "Parameter day_trade_end_time error, please check document");
}

// ---- submissions against the fake gateway

Json smart_reply(const char* key, const char* guid) {
  // The key depends on the request: time slices find their GUID under SmartOrderResponse, day
  // trades under SmartOrderDTResponse. With the wrong key the GUID would not be where the
  // submission looks for it.
  return {
      {"status", Json::object()},
      {"body", {{"RESPONSE", {{key, {{"GUID", guid}}}, {"reply", {{"replyCode", "0"}, {"advisory", ""}}}}}}}};
}

class SliceAndDayTradeSubmissionTest : public testing::LoggedInSdkTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because restore_login works on the sdk_ object it prepares.
    LoggedInSdkTest::SetUp();
    restore_login();
  }

  // Puts back the three things a table row may have changed. Without it, one row's logout or empty
  // permission set would decide the result of the next. Permissions of std::nullopt mean no
  // restriction, unlike an empty PermissionSet, which refuses the call.
  void restore_login() {
    sdk_->store_login(user());
    sdk_->set_permissions(std::nullopt);
    sdk_->set_logged_in(true);
  }

  // Everything here is valid, so a failing row fails only for what it changes. The start date is
  // in the compact form and the end date in the slashed form, as both are accepted. The default
  // end lies exactly 180 days after 1 March 2025, the last day allowed.
  kavro_sdk::StockTimeSliceArgs slice_args(std::string end = "2025/08/28") {
    return {kStock,
            "20250301",
            std::move(end),
            StopSign::Full,
            split(TimeSliceOrderType::Type1, 3000, std::nullopt),
            stock_order()};
  }

  // There is no date argument: the trading day is taken from the clock. The two empty values at
  // the end are the children and the fixed-session flag, which tests set when they need those
  // parts.
  kavro_sdk::DayTradeArgs day_trade_args() {
    return {kStock,        StopSign::Full,
            "133000",      {matched("2330", "580")},
            stock_order(), {"132000", false, std::nullopt, ConditionPriceType::Market},
            std::nullopt,  std::nullopt};
  }

  // Counts the order commands the gateway has received so far in the test. Frames accumulate, so a
  // caller compares the number before and after a call instead of expecting zero.
  std::size_t sent() { return gw().frames({{"oprn", "AtxXBFTXORD"}}).size(); }

  // The request parameter is itself JSON text inside the frame's JSON and has to be parsed a
  // second time. A fatal assertion cannot be used in a function that returns a value, so a parse
  // failure is recorded and an empty value returned.
  Json request_of(const testing::GatewayFrame& frame) {
    auto inner = util::parse_json(frame.params["request"].get<std::string>());
    EXPECT_TRUE(inner.has_value());
    return inner.value_or(Json());
  }

  // Looks through the captured log for a line from the client target that starts with the tag; the
  // rest of the line varies and is not compared.
  bool timed(std::string_view tag) {
    for (const auto& line : capture_.sink().lines()) {
      if (line.target == "client" && line.message.starts_with(tag)) return true;
    }
    return false;
  }

  // As a member, it is constructed before SetUp runs, so the login and each test body see 1 March
  // 2025. A test needing another moment declares its own clock in a narrower scope.
  util::ScopedClock clock_{utc(2025, 3, 1)};
};

TEST_F(SliceAndDayTradeSubmissionTest, TimeSliceChecksRunInOrderAndSendNothing) {
  struct Case {
    const char* name;
    std::function<void(kavro_sdk::KavroSdk&, kavro_sdk::StockTimeSliceArgs&)> prepare;
    const char* expected;
  };
  // The order is account kind, login, permission, order, description, quantities, dates. Rows that
  // break two rules at once prove it: the earlier check must supply the message. For example, a
  // portion of 999 together with the end date "x" reports the quantity.
  const Case cases[] = {
      {"futopt account, logged out",
       [](auto& sdk, auto& a) {
         sdk.set_logged_in(false);
         a.account = kFutopt;
       },
       "帳號類別錯誤"},
      {"logged out", [](auto& sdk, auto&) { sdk.set_logged_in(false); }, "Not Login Error"},
      {"permission", [](auto& sdk, auto&) { sdk.set_permissions(models::auth::PermissionSet{}); },
       "此 API KEY 未授權該功能"},
      {"order before description",
       [](auto&, auto& a) {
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
         a.split_description.single_quantity = 999;
         a.end_date = "x";
       },
       "Quantity must be multiply of 1000, input is 999"},
      {"start date form", [](auto&, auto& a) { a.start_date = "2025-03-01"; }, "日期格式錯誤"},
      {"181 days", [](auto&, auto& a) { a.end_date = "2025/08/29"; },
       "Time Slice Order condition orders only support 180-day validity period."},
      {"yesterday", [](auto&, auto& a) { a.end_date = "20250228"; },
       "Time Slice Order condition orders only support 180-day validity period."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore_login();
    auto args = slice_args();
    c.prepare(*sdk_, args);
    // Taken just before the call, so that an unchanged count afterwards shows this row was refused
    // before any order command went out.
    const auto before = sent();
    auto result = kavro_sdk::time_slice_order(*sdk_, std::move(args));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.expected);
    EXPECT_EQ(sent(), before);
  }
}

TEST_F(SliceAndDayTradeSubmissionTest, TimeSliceFrames) {
  // Two replies are queued, one for the stock submission and one for the futures submission that
  // follows.
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderResponse", "ts-1"), 2);
  auto stock = kavro_sdk::time_slice_order(*sdk_, slice_args());  // the end date is the 180th day
  ASSERT_TRUE(stock.has_value()) << stock.error().display();
  EXPECT_EQ(stock->guid, "ts-1");
  // Type5 needs both an end time and a total to pass the check, yet the total of 7 is sent as 0.
  // The portion of 3 stays 3, as contracts are not divided.
  kavro_sdk::FutOptTimeSliceArgs futopt{kFutopt,
                                        "2025/03/01",
                                        "2025/03/01",
                                        StopSign::Full,
                                        split(TimeSliceOrderType::Type5, 3, 7, "133000"),
                                        future_order(FutOptConditionMarketType::FutureNight)};
  futopt.order.symbol = "TXFC5";
  auto night = kavro_sdk::futopt_time_slice_order(*sdk_, futopt);
  ASSERT_TRUE(night.has_value()) << night.error().display();

  // The gateway is a separate process, so its record of the frames is waited for, up to five
  // seconds, rather than read at once.
  auto frames = gw().wait_frames(2, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : frames[0].params.items()) keys.push_back(key);
  // The exact list also proves what is absent: a stock submission has no lino parameter, whereas
  // the futures frame below carries one.
  EXPECT_EQ(keys, (std::vector<std::string>{"_json", "domn", "request", "sbdm", "webapi"}));
  EXPECT_EQ(frames[0].params["webapi"], "SplitSmartOrder");
  // The 3000 shares of slice_args appear as 3 lots, and the compact start date 20250301 in its
  // slashed form: the submission does both conversions before it builds the record.
  EXPECT_EQ(frames[0].params["request"],
            R"({"pso":{"Description":{"endTime":null,"interval":30,"method":"41","singleQuantity":3,)"
            R"("startTime":"093000","totalQuantity":null},"po":)" +
                record(R"("","endDate":"2025/08/28","endTime":"","orderKindNo":"1303","orderLevel":"0",)",
                       R"("sc1":"N,TIME,TT,093000,1","si1":)" + kBuyContent +
                           R"(,"stDate":"2025/03/01","stopSign":"F")") +
                "}}");
  EXPECT_TRUE(timed("[condition_single]: "));

  EXPECT_EQ(frames[1].params["webapi"], "SplitSmartOrder");
  EXPECT_EQ(frames[1].params["lino"], "31");
  EXPECT_EQ(frames[1].params["domn"], "2");
  const Json pso = request_of(frames[1])["pso"];
  EXPECT_EQ(pso["Description"]["singleQuantity"], 3);
  EXPECT_EQ(pso["Description"]["totalQuantity"], 0);
  EXPECT_EQ(pso["po"]["orderKindNo"], "2303");
  EXPECT_EQ(pso["po"]["sc1"], "N,TIME,TT,091000,1");
  // The symbol is translated on the way: in TXFC5, C stands for March and 5 for the year 2025,
  // giving FITX202503.
  EXPECT_EQ(pso["po"]["si1"]["ticketID"], "FITX202503");
}

TEST_F(SliceAndDayTradeSubmissionTest, DayTradePartsAndTradingDay) {
  // 23:30 UTC is already the next day at the exchange.
  util::ScopedClock clock(utc(2025, 3, 1, 23, 30));
  // Only the first of the two child orders is given, which is enough for a valid wrapper. Its stop
  // sign differs from the main order's Full, so the test can tell that each part keeps its own,
  // and its end date is compact to show the conversion to 2025/03/31.
  const TPSLWrapper wrapper{StopSign::Partial,
                            TPSLOrder{TimeInForce::ROD, ConditionPriceType::Limit, ConditionOrderType::Stock,
                                      "600", "600", std::nullopt},
                            std::nullopt, "20250331", std::nullopt};
  struct Case {
    const char* name;
    bool child;
    std::optional<bool> fix_session;
    std::vector<std::string> members;
  };
  // The main and closing orders are sent in each case. Children add sO_C, and only a fix_session
  // of true adds sO_DTF; false behaves like an absent value.
  const Case cases[] = {
      {"bare", false, std::nullopt, {"sO_DT", "sO_P"}},
      {"fix_session false is absent", false, false, {"sO_DT", "sO_P"}},
      {"fixed exit", false, true, {"sO_DT", "sO_DTF", "sO_P"}},
      {"children", true, std::nullopt, {"sO_C", "sO_DT", "sO_P"}},
      {"everything", true, true, {"sO_C", "sO_DT", "sO_DTF", "sO_P"}},
  };
  // Frames pile up across the rows, so each row waits for one more than the last and examines the
  // newest.
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = day_trade_args();
    if (c.child) args.child_info = wrapper;
    args.fix_session = c.fix_session;
    gw().reply("AtxXBFTXORD", smart_reply("SmartOrderDTResponse", "dt"), 1);
    auto result = kavro_sdk::condition_daytrade(*sdk_, args);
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
      // Every part is of the trading day, the children's end date apart.
      EXPECT_EQ(value["stDate"], "2025/03/02") << key;
      EXPECT_EQ(value["endDate"], key == "sO_C" ? "2025/03/31" : "2025/03/02") << key;
      EXPECT_EQ(value["orderKindNo"], "1309") << key;
    }
    EXPECT_EQ(members, c.members);
    EXPECT_EQ(request["sO_P"]["stopSign"], "F");
    EXPECT_EQ(request["sO_P"]["endTime"], "133000");
    // An auto_cancel of false is written as "N", not as the empty mark used in the other parts.
    EXPECT_EQ(request["sO_P"]["autoCancelMark"], "N");
    EXPECT_EQ(request["sO_DT"]["sc1"], "N,TIME,TT,132000,1");
    if (c.child) {
      EXPECT_EQ(request["sO_C"]["stopSign"], "P");
      // Children have level 1, between the main order at 0 and the closing order at 2.
      EXPECT_EQ(request["sO_C"]["orderLevel"], "1");
    }
  }
  EXPECT_TRUE(timed("[condition_daytrade]: "));
}

TEST_F(SliceAndDayTradeSubmissionTest, DayTradeRefusalsSendNothing) {
  struct Case {
    const char* name;
    std::function<void(kavro_sdk::KavroSdk&, kavro_sdk::DayTradeArgs&)> prepare;
    const char* expected;
  };
  // Account kind, login and permission come first, in the same order as for time slices; the first
  // row breaks two of them to show it. The remaining rows each spoil a single input of an
  // otherwise valid request.
  const Case cases[] = {
      {"futopt account, logged out",
       [](auto& sdk, auto& a) {
         sdk.set_logged_in(false);
         a.account = kFutopt;
       },
       "帳號類別錯誤"},
      {"logged out", [](auto& sdk, auto&) { sdk.set_logged_in(false); }, "Not Login Error"},
      {"permission", [](auto& sdk, auto&) { sdk.set_permissions(models::auth::PermissionSet{}); },
       "此 API KEY 未授權該功能"},
      {"order", [](auto&, auto& a) { a.order.price.reset(); }, "Must Provide Price"},
      {"limit closing order without price",
       [](auto&, auto& a) { a.day_trade.price_type = ConditionPriceType::Limit; }, "Must Provide Price"},
      {"separator in a condition",
       [](auto&, auto& a) { a.conditions[0].trigger_value = "580;T,2330,MP,1,1"; },
       "Parameter trigger_value error, please check document"},
      {"separator in the closing time", [](auto&, auto& a) { a.day_trade.day_trade_end_time = "13?2000"; },
       "Parameter day_trade_end_time error, please check document"},
      {"children both empty", [](auto&, auto& a) { a.child_info = TPSLWrapper{}; },
       "TP / SL 物件不得皆為空值，請檢查輸入參數"},
      {"children end date form",
       [](auto&, auto& a) {
         a.child_info = TPSLWrapper{StopSign::Full,
                                    TPSLOrder{TimeInForce::ROD, ConditionPriceType::Market,
                                              ConditionOrderType::Stock, "600", std::nullopt, std::nullopt},
                                    std::nullopt, "2025-03-31", std::nullopt};
       },
       "日期格式錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore_login();
    auto args = day_trade_args();
    c.prepare(*sdk_, args);
    const auto before = sent();
    auto result = kavro_sdk::condition_daytrade(*sdk_, std::move(args));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.expected);
    EXPECT_EQ(sent(), before);
  }
  // Conditions on different symbols and an end time that is no time at all go out as given.
  auto args = day_trade_args();
  // Shows the limits of the checks: conditions need not concern the main order's symbol, and the
  // main order's end time may be empty, although a separator in a condition or in the closing time
  // is refused.
  args.conditions.push_back(matched("2317", "100"));
  args.end_time = "";
  gw().reply("AtxXBFTXORD", smart_reply("SmartOrderDTResponse", "dt"), 1);
  ASSERT_TRUE(kavro_sdk::condition_daytrade(*sdk_, args).has_value());
  auto frames = gw().wait_frames(1, 5s, {{"oprn", "AtxXBFTXORD"}});
  // Exactly one frame in the whole test also confirms that none of the refused rows above reached
  // the gateway.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(request_of(frames[0])["sO_P"]["sc1"], "T,2330,MP,58000,1;T,2317,MP,10000,1");
  EXPECT_EQ(request_of(frames[0])["sO_P"]["endTime"], "");
}

}  // namespace
}  // namespace kavro

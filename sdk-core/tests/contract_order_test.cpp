// Conditional orders without the gateway: the exact decimal hundredfold, condition texts, order
// contents and their checks, take-profit/stop-loss children, the submission records and request
// texts byte for byte, and the reading of the service's replies; the time-slice description's rules
// and conversions, and the time-slice and day-trade records.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/contract/child_order.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/contract_order.h"
#include "kavro/models/contract/order_content.h"
#include "kavro/models/contract/response.h"
#include "test_accounts.h"
#include "util/dates.h"
#include "util/decimal.h"
#include "util/json.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using namespace models::contract;
using models::auth::Account;
using models::auth::PersonalInfo;
using util::Json;

using testing::kFutoptAccount;
using testing::kStockAccount;

PersonalInfo user() {
  PersonalInfo info;
  info.ptid = "A123456789";
  info.lmor = "wss://gw//10.0.0.1";
  return info;
}

// Midday rather than midnight keeps the calendar date the same in zones less than twelve hours
// from UTC, so a conversion to local time cannot move the pinned day.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(12);
}

// The baseline that the stock tests copy and then change in one or two fields. Its 2000 shares are
// sent as 2 lots and its price 580 as the code 58000. Passing nullopt gives a limit order without
// a price, which the order check refuses.
ConditionOrder buy_2330(std::optional<std::string> price = "580") {
  return ConditionOrder{BSAction::Buy,
                        "2330",
                        std::move(price),
                        2000,
                        ConditionMarketType::Common,
                        ConditionPriceType::Limit,
                        TimeInForce::ROD,
                        ConditionOrderType::Stock};
}

// A price condition on a matched price. With the default operator, matched("2330", "580") is
// written as "T,2330,MP,58000,1" for a common stock order; the final 1 stands for greater than or
// equal.
Condition matched(std::string symbol, std::string value, Operator op = Operator::GreaterThanOrEqual) {
  return Condition{TradingType::Reference, std::move(symbol), TriggerContent::MatchedPrice, std::move(value),
                   op};
}

// Counterpart of buy_2330 for futures/options. TXFF6 carries a month letter and one year digit, so
// a test that builds a ticket from it pins the clock first. The price 20000.5 becomes 2000050, and
// the 2 lots are sent undivided.
FutOptConditionOrder future_order(std::string symbol = "TXFF6",
                                  FutOptConditionMarketType market = FutOptConditionMarketType::Future) {
  return FutOptConditionOrder{market,
                              BSAction::Sell,
                              std::move(symbol),
                              FutOptConditionPriceType::Limit,
                              "20000.5",
                              2,
                              TimeInForce::IOC,
                              FutOptConditionOrderType::Close};
}

// The last member, the trigger, is left empty; the child's condition text then uses the matched
// price, MP. Target and price are separate: the target starts the child order, and the price is
// the limit it is sent with.
TPSLOrder tp_limit(std::string target, std::optional<std::string> price) {
  return TPSLOrder{TimeInForce::ROD,  ConditionPriceType::Limit, ConditionOrderType::Stock,
                   std::move(target), std::move(price),          std::nullopt};
}

// Lets a table compare success and failure as one string. The value of a successful result is
// dropped, so a test that cares about it has to look at it separately; this also makes the helper
// usable for results that carry no value.
template <typename T>
std::string error_text(const std::expected<T, GeneralError>& r) {
  return r ? std::string("<success>") : r.error().display();
}

// ---- decimals

TEST(ContractDecimal, HundredfoldRoundedAndCut) {
  // The two columns differ where a fraction remains after scaling. 12.345 becomes 1234.5, a tie
  // that goes to the even 1234, and 12.355 becomes 1235.5, which rounds to 1236 but is cut to
  // 1235. -0.004 becomes -0.4 and must print as "0" without a sign.
  struct Case {
    const char* text;
    const char* half_even;  // of the hundredfold
    const char* toward_zero;
  };
  const Case cases[] = {
      {"12.345", "1234", "1234"},
      {"12.355", "1236", "1235"},
      {"-1.5", "-150", "-150"},
      {"58", "5800", "5800"},
      {"0.005", "0", "0"},
      {"0.015", "2", "1"},
      {"-0.004", "0", "0"},
      {".5", "50", "50"},
      {"58.", "5800", "5800"},
      {"+1_000.25", "100025", "100025"},
      // 28 places are kept; the hundredfold of the largest 96-bit value at scale 2 is exact.
      {"792281625142643375935439503.35", "79228162514264337593543950335", "79228162514264337593543950335"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = util::parse_decimal(c.text);
    ASSERT_TRUE(value.has_value());
    // Scaling comes before rounding and can itself fail, so it is asserted on its own. Rounding
    // first would lose the very digits the hundredfold is meant to keep: 12.345 would end as 1200.
    auto scaled = util::hundredfold(*value);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(util::integer_text(util::round_half_even(*scaled)), c.half_even);
    EXPECT_EQ(util::integer_text(util::truncate(*scaled)), c.toward_zero);
  }
}

TEST(ContractDecimal, TextsThatDoNotReadAndWholePartsThatDoNotFit) {
  // Exponents, blanks, hexadecimal and full-width digits are refused, and so is a leading
  // underscore, although an underscore between digits reads, as "+1_000.25" shows. A point needs a
  // digit on at least one side: ".5" and "58." read, "." does not.
  for (const char* text : {"", "-", ".", "+.", "1.2.3", "_1", "1e5", " 1", "1 ", "0x10", "１"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::parse_decimal(text).has_value());
  }
  // 2^96 does not read; 2^96 - 1 reads but its hundredfold has no room.
  EXPECT_FALSE(util::parse_decimal("79228162514264337593543950336").has_value());
  // This predicate tells a well-formed number that is too large from a text that is no number.
  // Both fail to parse, but a condition text passes "abc" on as given and has to refuse an
  // oversized number, so the distinction matters to its caller.
  EXPECT_TRUE(util::is_oversized_decimal("-79228162514264337593543950336.5"));
  EXPECT_FALSE(util::is_oversized_decimal("1.2.3"));
  EXPECT_FALSE(util::is_oversized_decimal("79228162514264337593543950335"));
  auto largest = util::parse_decimal("79228162514264337593543950335");
  ASSERT_TRUE(largest.has_value());
  EXPECT_FALSE(util::hundredfold(*largest).has_value());
  // Even ten times this number has no room: 79228162514264337593543950340 is five above 2^96 - 1.
  // The refusal must hold for a negative value as well.
  EXPECT_FALSE(util::hundredfold(*util::parse_decimal("-7922816251426433759354395034")).has_value());
}

// A whole part of 2^96 - 1 whose dropped fraction rounds it up no longer fits: it is too large like
// 2^96 itself, never a value with a scale that has run out of places (which hung and then crashed
// every caller that scaled it).
TEST(ContractDecimal, RoundingPastTheLimitIsTooLarge) {
  for (const char* text : {"79228162514264337593543950335.5", "-79228162514264337593543950335.9",
                           "79228162514264337593543950335.50000000000000000000000000001"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::parse_decimal(text).has_value());
    EXPECT_TRUE(util::is_oversized_decimal(text));
    // The order's price message repeats the input text unchanged, so the caller sees the long
    // number as typed and not a rounded form of it.
    EXPECT_EQ(error_text(stock_order_content(buy_2330(text))),
              std::string("Price should be numbers with up to 2 decimal places, input is ") + text);
    EXPECT_EQ(error_text(stock_condition_text(matched("2330", text), buy_2330())),
              "Parameter trigger_value error, please check document");
  }
  // Rounded down, or with a place to give up, the number still reads.
  auto down = util::parse_decimal("79228162514264337593543950335.4");
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(util::integer_text(util::truncate(*down)), "79228162514264337593543950335");
  // With both places the digits are far too many for 96 bits. Keeping one place would round them
  // to 79228162514264337593543950336, which is 2^96 itself, so that place has to go too and the
  // value ends as 7922816251426433759354395034.
  auto carried = util::parse_decimal("7922816251426433759354395033.55");
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(util::integer_text(util::round_half_even(*carried)), "7922816251426433759354395034");
}

// Quotients as the strike texts write them: exact where a finite decimal exists (a denominator of
// 2^63 needs 63 places), nine places rounded where none does, the carry reaching the whole part.
TEST(ContractDecimal, QuotientTexts) {
  // The two ends of the 64-bit range are here because negating the smallest value overflows. kMin
  // / -1 has to give 9223372036854775808, one more than kMax, so the division cannot simply be
  // done in signed 64-bit arithmetic.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t numerator;
    std::int64_t denominator;
    const char* expected;
  };
  // 1/1024 has a finite decimal and keeps its ten places, one more than the nine that 2/3 is
  // rounded to. Signs cancel or combine before the text is made, so -5/-1000 is "0.005", and a
  // result that rounds to zero loses its sign.
  const Case cases[] = {
      {180000, 10, "18000"},
      {6500, 1000, "6.5"},
      {4360, 100, "43.6"},
      {0, -7, "0"},
      {-5, 1000, "-0.005"},
      {5, -1000, "-0.005"},
      {-5, -1000, "0.005"},
      {1, 1024, "0.0009765625"},
      {2, 3, "0.666666667"},
      {1, 3 * 1'000'000'000LL, "0"},  // below the last place: no "-0" either
      {-1, 3 * 1'000'000'000LL, "0"},
      {29'999'999'999LL, 30'000'000'000LL, "1"},  // 0.99999999996...: the carry
      {-29'999'999'999LL, 30'000'000'000LL, "-1"},
      {kMin, 1, "-9223372036854775808"},
      {kMin, -1, "9223372036854775808"},
      {kMax, kMin, "-0.999999999999999999891579782751449556599254719913005828857421875"},
      {1, kMin, "-0.000000000000000000108420217248550443400745280086994171142578125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    EXPECT_EQ(util::quotient_text(c.numerator, c.denominator), c.expected);
  }
  // A zero denominator gives no text instead of a division fault, so callers have to expect an
  // empty optional.
  EXPECT_EQ(util::quotient_text(1, 0), std::nullopt);
}

// ---- condition texts

TEST(ContractConditionText, StockAndFutOptTexts) {
  // The pinned day lets the single year digit of a futures symbol be read: F6 becomes 202606 and
  // A7 becomes 202701. The clock has to be in place before the table below, because the table's
  // initializers already call the builders.
  util::ScopedClock clock(utc(2026, 3, 1));
  auto odd = buy_2330();
  odd.market_type = ConditionMarketType::IntradayOdd;
  // The symbol 2330 is set on purpose: a clock condition writes TIME in its place, and the time
  // goes out unscaled. The operator greater than is written as 5.
  const Condition clock_condition{TradingType::Scheduled, "2330", TriggerContent::Time, "091000",
                                  Operator::GreaterThan};
  const Condition index{TradingType::Index, "IX0001", TriggerContent::MatchedPrice, "17000.5",
                        Operator::LessThan};
  struct Case {
    const char* name;
    std::expected<std::string, GeneralError> text;
    const char* expected;
  };
  const Case cases[] = {
      {"common", stock_condition_text(matched("2330", "580"), buy_2330()), "T,2330,MP,58000,1"},
      {"intraday odd", stock_condition_text(matched("2330", "580"), odd), "S,2330,MP,58000,1"},
      {"clock", stock_condition_text(clock_condition, buy_2330()), "N,TIME,TT,091000,5"},
      {"index", stock_condition_text(index, buy_2330()), "I,IX0001,MP,1700050,6"},
      {"quantity as given",
       stock_condition_text({TradingType::Reference, "2330", TriggerContent::TotalQuantity, "500",
                             Operator::GreaterThanOrEqual},
                            buy_2330()),
       "T,2330,TQ,500,1"},
      {"no decimal as given", stock_condition_text(matched("2330", "abc"), buy_2330()), "T,2330,MP,abc,1"},
      {"half to even", stock_condition_text(matched("2330", "12.355", Operator::LessThanOrEqual), buy_2330()),
       "T,2330,MP,1236,2"},
      {"future night",
       futopt_condition_text(matched("TXFF6", "20000"),
                             future_order("TXFF6", FutOptConditionMarketType::FutureNight)),
       "G,FITX202606,MP,2000000,1"},
      {"future day", futopt_condition_text(matched("MXFA7", "1"), future_order()), "F,FIMTX202701,MP,100,1"},
      {"option",
       futopt_condition_text(matched("TXO20000F6", "55"),
                             future_order("TXO20000F6", FutOptConditionMarketType::Option)),
       "O,TXO20000F6,MP,5500,1"},
      {"option night",
       futopt_condition_text(matched("TXO20000F6", "55"),
                             future_order("TXO20000F6", FutOptConditionMarketType::OptionNight)),
       "P,TXO20000F6,MP,5500,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.text.has_value()) << c.text.error().display();
    EXPECT_EQ(*c.text, c.expected);
  }
}

TEST(ContractConditionText, SeparatorsAndUnformableValuesAreRefused) {
  const Condition clock_condition{TradingType::Scheduled, "a,b", TriggerContent::Time, "091000",
                                  Operator::GreaterThan};
  // The comma in the symbol does no harm here, because the text of a clock condition contains TIME
  // and not the symbol. The same characters are refused in the table below, where the symbol is
  // written out.
  EXPECT_TRUE(stock_condition_text(clock_condition, buy_2330()).has_value()) << "a clock sends no symbol";
  struct Case {
    Condition condition;
    const char* expected;
  };
  // Commas part the fields and semicolons part the conditions, so a value like "1;T,2330,MP,1,1"
  // would add a second condition if it were passed on. The last row has no separator: 2^96 - 1
  // reads as a number, but its hundredfold does not fit.
  const Case cases[] = {
      {matched("2330,MP", "1"), "Parameter symbol error, please check document"},
      {matched("2330;T", "1"), "Parameter symbol error, please check document"},
      {matched("2330", "1;T,2330,MP,1,1"), "Parameter trigger_value error, please check document"},
      {matched("2330", "1?x"), "Parameter trigger_value error, please check document"},
      {matched("2330", "79228162514264337593543950335"),
       "Parameter trigger_value error, please check document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition.symbol + " " + c.condition.trigger_value);
    EXPECT_EQ(error_text(stock_condition_text(c.condition, buy_2330())), c.expected);
    EXPECT_EQ(error_text(futopt_condition_text(c.condition, future_order())), c.expected);
  }
  // Symbols are compared exactly, so a trailing blank makes a different symbol. An empty list
  // counts as having one symbol, which means that this check cannot stand in for the builders' own
  // check for missing conditions.
  EXPECT_FALSE(same_condition_symbol({matched("2330", "1"), matched("2330 ", "1")}));
  EXPECT_TRUE(same_condition_symbol({}));
}

// ---- contents

TEST(ContractOrderContent, StockContentWrittenWithEveryKey) {
  auto content = stock_order_content(buy_2330());
  ASSERT_TRUE(content.has_value());
  // The order content is made without any account data; this second step adds ID, IPAddress, acno
  // and unit. Code that writes a record before this step would send those fields unfilled.
  fill_content_account(*content, kStockAccount, user());
  // The text is compared whole, so key order counts: capitals sort before small letters, which
  // puts ID, IPAddress and InputMark first. The values come from the baseline order, 580 as price
  // 58000 and 2000 shares as stockNos 2.
  EXPECT_EQ(
      util::dump_json(util::write_record(*content)),
      R"({"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0","acno":"26","amount":0,"buySell":"B",)"
      R"("convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",)"
      R"("notify":"O","offsetType":" ","orderCond":" ","orderKind":"0","price":58000,"priceMark":"0",)"
      R"("stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})");
  // Without a login address the IP stays empty; absent optionals are null or left out.
  OrderContent bare;
  PersonalInfo no_address;
  no_address.ptid = "X";
  fill_content_account(bare, kStockAccount, no_address);
  EXPECT_EQ(bare.ip_address, "");
  const Json written = util::write_record(bare);
  // Unset optional fields fall into two groups. These six keys stay in the record as null, while
  // the nine in the next loop disappear from it. A new optional field has to be put in the right
  // group, since the byte-for-byte texts depend on it.
  for (const char* key : {"orderCond", "orderKind", "amount", "stockNosLimit", "telNo", "dayTradeID"}) {
    EXPECT_TRUE(written.at(key).is_null()) << key;
  }
  for (const char* key : {"brokerId", "buySell2", "offsetType", "diff", "gpid", "gpid2", "leadingCode",
                          "openOffsetKind", "ticketID2"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
}

TEST(ContractOrderContent, StockFieldsByOrder) {
  // Gives the inputs first and then the expected fields. The price is an optional text because a
  // market or reference order has none, while the expected code is a 32-bit number of hundredths
  // and is 0 for such orders.
  struct Case {
    const char* name;
    ConditionMarketType market;
    std::int64_t quantity;
    ConditionPriceType price_type;
    std::optional<std::string> price;
    ConditionOrderType order_type;
    TimeInForce tif;
    std::int32_t price_code;
    std::int64_t stock_nos;
    const char* leading;
    const char* mark;
    const char* kind;
    const char* cond;
  };
  using M = ConditionMarketType;
  using P = ConditionPriceType;
  // Common and fixing orders count in lots, so 3000 shares become 3, while both odd-lot markets
  // send the shares themselves: 300 stays 300. An order price is cut and not rounded, unlike a
  // condition's price: 12.349 gives 1234. 21474836.47 gives 2147483647, the largest value a signed
  // 32-bit code can hold. A market order drops a given price and sends 0.
  const Case cases[] = {
      {"fixing", M::Fixing, 3000, P::Limit, "58.5", ConditionOrderType::Margin, TimeInForce::FOK, 5850, 3,
       "01", "0", "1", "1"},
      {"odd", M::Odd, 300, P::Market, std::nullopt, ConditionOrderType::Short, TimeInForce::IOC, 0, 300, "02",
       "1", "2", "2"},
      {"market ignores price", M::IntradayOdd, 5, P::Market, "58", ConditionOrderType::DayTrade,
       TimeInForce::ROD, 0, 5, "03", "1", "9", " "},
      {"cut toward zero", M::Common, 1000, P::Limit, "12.349", ConditionOrderType::Stock, TimeInForce::ROD,
       1234, 1, "01", "0", "0", " "},
      {"largest code", M::Common, 1000, P::Limit, "21474836.47", ConditionOrderType::Stock, TimeInForce::ROD,
       2147483647, 1, "01", "0", "0", " "},
      {"reference", M::Common, 1000, P::Reference, std::nullopt, ConditionOrderType::Stock, TimeInForce::ROD,
       0, 1, "01", "7", "0", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConditionOrder order{BSAction::Sell, "2330",       c.price, c.quantity,
                         c.market,       c.price_type, c.tif,   c.order_type};
    auto content = stock_order_content(order);
    ASSERT_TRUE(content.has_value()) << content.error().display();
    EXPECT_EQ(content->price, c.price_code);
    EXPECT_EQ(content->stock_nos, c.stock_nos);
    EXPECT_EQ(content->leading_code, c.leading);
    EXPECT_EQ(content->price_mark, c.mark);
    EXPECT_EQ(content->order_kind, c.kind);
    EXPECT_EQ(content->order_cond, c.cond);
    EXPECT_EQ(content->buy_sell, "S");
  }
  // Too large for the code: refused, never a limit order at 0.
  for (const char* huge :
       {"21474836.48", "58000000", "79228162514264337593543950335", "792281625142643375935439503354"}) {
    // The first text is one hundredth above the largest code. The third reads as a decimal but
    // cannot be scaled, and the fourth does not read at all. The three ways of failing share one
    // message, so a caller need not tell them apart.
    SCOPED_TRACE(huge);
    EXPECT_EQ(error_text(stock_order_content(buy_2330(huge))),
              std::string("Price should be numbers with up to 2 decimal places, input is ") + huge);
  }
  // The content builder refuses a fallback side by itself. It does not rely on the order check
  // having run before it.
  auto fallback = buy_2330();
  fallback.buy_sell = BSAction::UnDefined;
  EXPECT_EQ(error_text(stock_order_content(fallback)), "No UnSupported or UnDefined type");
}

// Each order a smart order places carries its limit price as a 32-bit code of hundredths; a price
// beyond it is refused wherever it is given, never sent as a limit order at 0.
TEST(ContractOrderContent, PriceBeyondTheCodeIsRefusedInEveryContent) {
  util::ScopedClock clock(utc(2026, 3, 1));
  const std::string huge = "58000000";
  auto futopt = future_order();
  futopt.price = huge;
  // The day-trade exit below is derived from a finished main content, so the main order needs a
  // valid price of its own; then the exit's price is the one that fails.
  auto main = stock_order_content(buy_2330());
  ASSERT_TRUE(main.has_value());
  // The target 600 is fine and only the limit price is too large, so a refusal can come from the
  // child's content and not from its condition text.
  const TPSLWrapper stock_tp{StopSign::Full, tp_limit("600", huge), std::nullopt, std::nullopt, {}};
  const FutOptTPSLWrapper futopt_sl{
      StopSign::Full,
      std::nullopt,
      FutOptTPSLOrder{TimeInForce::ROD, FutOptConditionPriceType::Limit, FutOptConditionOrderType::Close,
                      "19000", huge, std::nullopt},
      std::nullopt,
      {}};
  struct Case {
    const char* name;
    std::expected<void, GeneralError> built;
  };
  // The builders return different types. This drops the value and keeps the error, so that one
  // column of the table can hold the result of every builder called here. The error has to be
  // copied out, since the builder's result dies at the end of the initializer.
  auto outcome = [](const auto& built) -> std::expected<void, GeneralError> {
    if (!built) return std::unexpected(built.error());
    return {};
  };
  const Case cases[] = {
      {"stock order", outcome(stock_order_content(buy_2330(huge)))},
      {"futures/options order", outcome(futopt_order_content(futopt))},
      {"stock take-profit",
       outcome(build_tpsl_body("a", "b", buy_2330(), user(), kStockAccount, stock_tp, "1301"))},
      {"futures/options stop-loss",
       outcome(build_futopt_tpsl_body("a", "b", future_order(), user(), kFutoptAccount, futopt_sl, "2301"))},
      {"day-trade exit", outcome(day_trade_exit_content(*main, buy_2330(),
                                                        {"132000", false, huge, ConditionPriceType::Limit}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.built), "Price should be numbers with up to 2 decimal places, input is " + huge);
  }
}

TEST(ContractOrderContent, FutOptContentAndTicket) {
  util::ScopedClock clock(utc(2026, 3, 1));
  auto content = futopt_order_content(future_order());
  ASSERT_TRUE(content.has_value()) << content.error().display();
  fill_content_account(*content, kFutoptAccount, user());
  // Compared with a stock record, leadingCode is missing, orderKind is null and openOffsetKind
  // appears. The 2 lots are sent as stockNos 2 without division by 1000, the price 20000.5 becomes
  // 2000050, and IOC is written as orderCond 2.
  EXPECT_EQ(
      util::dump_json(util::write_record(*content)),
      R"({"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0","acno":"1234567","amount":0,)"
      R"("buySell":"S","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"marketType":"F",)"
      R"("notify":"O","offsetType":" ","openOffsetKind":"1","orderCond":"2","orderKind":null,"price":2000050,)"
      R"("priceMark":"0","stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"FITX202606","unit":"6461"})");
  using M = FutOptConditionMarketType;
  struct Case {
    const char* symbol;
    M market;
    const char* ticket;
  };
  // Two changes are made independently. A known product prefix is replaced, TXF by FITX and MXF by
  // FIMTX, while ABC stays. A month letter and year digit become a full month: F6 gives 202606.
  // What does not fit is kept as written, such as M6, since the twelve months end at L, or F5,
  // whose year lies before the pinned 2026. TXO symbols and texts too short to split pass through
  // unchanged.
  const Case cases[] = {
      {"TXFF6", M::FutureNight, "FITX202606"},
      {"TXFM6", M::Future, "FITXM6"},
      {"ABCF6", M::Future, "ABC202606"},
      {"TXF202606", M::Future, "TXF202606"},
      {"MXFF5", M::Future, "FIMTXF5"},
      {"TXO20000F6", M::Option, "TXO20000F6"},
      {"MXF20000F6", M::OptionNight, "FIMTX20000F6"},
      {"X", M::Future, "X"},
      {"", M::Option, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto ticket = futopt_ticket_id(c.symbol, c.market);
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(*ticket, c.ticket);
  }
  // A cut inside a character, an order without lots, a fallback side: refused, never a crash.
  EXPECT_EQ(error_text(futopt_ticket_id("TX\xE5\x8F\xB0", M::Future)),
            "Parameter symbol error, please check document");
  // The lot is optional in the order type, so a missing one has to be caught before it is read;
  // the error names the parameter.
  auto no_lot = future_order();
  no_lot.lot.reset();
  EXPECT_EQ(error_text(futopt_order_content(no_lot)), "Parameter lot error, please check document");
  // Starts again from a fresh order that has its lot, so the refusal can come only from the time
  // in force. The text differs from the one the stock builder gives for a fallback member.
  auto fallback = future_order();
  fallback.time_in_force = TimeInForce::UnSupported;
  EXPECT_EQ(error_text(futopt_order_content(fallback)),
            "智慧單僅接受 Stock、Margin、Short OrderType，請重新檢視輸入");
}

TEST(ContractOrderChecks, FirstFailingRuleDecides) {
  using M = ConditionMarketType;
  struct Case {
    const char* name;
    ConditionOrder order;
    const char* expected;
  };
  // Takes the baseline order, applies one change and returns the result. As the unchanged baseline
  // passes, the expected message must come from what the change did.
  auto with = [](auto change) {
    auto order = buy_2330();
    change(order);
    return order;
  };
  // Several rows hold two faults to fix the order of the rules: an empty symbol is reported before
  // quantity 0, and quantity 0 before the price "x". On the common market 1500 fails as no
  // multiple of 1000 and 500000 as more than 499000. An odd-lot order must stay below 1000, so
  // 1000 itself is refused there.
  const Case cases[] = {
      {"passes", buy_2330(), "<success>"},
      {"point last passes", buy_2330("58."), "<success>"},
      {"empty symbol", with([](auto& o) {
         o.symbol.clear();
         o.quantity = 0;
       }),
       "Symbol should not be null and empty. Please recheck the symbol input."},
      {"quantity 0 first", with([](auto& o) {
         o.quantity = 0;
         o.price = "x";
       }),
       "Quantity must >= 1, input is 0"},
      {"unit", with([](auto& o) { o.quantity = 1500; }), "Quantity must be multiply of 1000, input is 1500"},
      {"max", with([](auto& o) { o.quantity = 500000; }),
       "Quantity must small or equal to 499000, input is 500000"},
      {"odd max", with([](auto& o) {
         o.market_type = M::Odd;
         o.quantity = 1000;
       }),
       "Quantity must < 1000, input is 1000"},
      {"no price", buy_2330(std::nullopt), "Must Provide Price"},
      {"three places", buy_2330("58.555"),
       "Price should be numbers with up to 2 decimal places, input is 58.555"},
      {"minus", buy_2330("-5"), "Price should be numbers with up to 2 decimal places, input is -5"},
      {"two points", buy_2330("1.2.3"),
       "Price should be numbers with up to 2 decimal places, input is 1.2.3"},
      {"price with market", with([](auto& o) { o.price_type = ConditionPriceType::Market; }),
       "Price should be empty"},
      {"fallback side", with([](auto& o) { o.buy_sell = BSAction::UnSupported; }),
       "No UnSupported or UnDefined type"},
      {"fallback tif", with([](auto& o) { o.time_in_force = TimeInForce::UnDefined; }),
       "No UnSupported or UnDefined type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(check_condition_order(c.order)), c.expected);
  }
  auto futopt = future_order();
  // The futures/options check has no limit on decimal places, so four pass here, while a stock
  // price with three is refused. A minus sign is refused in both, with the same message.
  futopt.price = "1.2345";
  EXPECT_EQ(error_text(check_futopt_condition_order(futopt)), "<success>");
  futopt.price = "-1";
  EXPECT_EQ(error_text(check_futopt_condition_order(futopt)),
            "Price should be numbers with up to 2 decimal places, input is -1");
  // The price is still "-1" from the step before, yet the message is about the quantity: the lot
  // is judged before the price.
  futopt.lot = 0;
  EXPECT_EQ(error_text(check_futopt_condition_order(futopt)), "Quantity must >= 1, input is 0");
  // The account kind has to match exactly. The spelling "Stock" does not count as a stock account,
  // and a stock account is refused where futures/options are required.
  EXPECT_EQ(error_text(require_stock_account(Account{"1", "2", "Stock", ""})), "帳號類別錯誤");
  EXPECT_EQ(error_text(require_futopt_account(kStockAccount)), "帳號類別錯誤");
}

// ---- take-profit and stop-loss children

TEST(ContractChildOrders, WrapperChecks) {
  // A market stop-loss that passes by itself, as the last row of the table shows. Rows that pair
  // it with a faulty take-profit therefore fail because of the take-profit.
  auto market_sl =
      TPSLOrder{TimeInForce::ROD, ConditionPriceType::Market, ConditionOrderType::Stock, "550", std::nullopt,
                std::nullopt};
  struct Case {
    const char* name;
    TPSLWrapper wrapper;
    const char* expected;
  };
  auto quantity_trigger = market_sl;
  quantity_trigger.trigger = TriggerContent::TotalQuantity;
  // The first row has no children and also an unreadable end date; the missing children are
  // reported, so that rule comes first. In the row "tp before sl" both children are wrong and the
  // take-profit's fault wins. A change in the order of the checks would show in these two rows.
  const Case cases[] = {
      {"both null before a bad date",
       TPSLWrapper{StopSign::Full, std::nullopt, std::nullopt, "31/01/2025", true},
       "TP / SL 物件不得皆為空值，請檢查輸入參數"},
      {"three places", TPSLWrapper{StopSign::Full, tp_limit("600", "10.123"), std::nullopt, std::nullopt, {}},
       "Price should be numbers with up to 2 decimal places, input is 10.123"},
      {"limit without price", TPSLWrapper{StopSign::Full, tp_limit("600", std::nullopt), market_sl, {}, {}},
       "PriceType 是 Limit 的時候, price 要有值"},
      {"tp before sl", TPSLWrapper{StopSign::Full, tp_limit("600", std::nullopt), quantity_trigger, {}, {}},
       "PriceType 是 Limit 的時候, price 要有值"},
      {"quantity trigger", TPSLWrapper{StopSign::Full, std::nullopt, quantity_trigger, {}, {}},
       "TPSLOrder TriggerContent Only Support  BidPirce , AskPrice, MatchPrice"},
      {"market without price passes", TPSLWrapper{StopSign::Full, std::nullopt, market_sl, {}, {}},
       "<success>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(check_tpsl_wrapper(c.wrapper)), c.expected);
  }
  // The price 10.123 has three places. It fails for a stock child in the table above and passes
  // for a futures/options child, where the text only has to read as a number.
  FutOptTPSLOrder futopt_tp{
      TimeInForce::ROD, FutOptConditionPriceType::Limit, FutOptConditionOrderType::New, "600", "10.123",
      std::nullopt};
  EXPECT_EQ(error_text(check_futopt_tpsl_wrapper({StopSign::Full, futopt_tp, {}, {}, {}})), "<success>");
  futopt_tp.price = "abc";
  EXPECT_EQ(error_text(check_futopt_tpsl_wrapper({StopSign::Full, futopt_tp, {}, {}, {}})),
            "Price should be numbers with up to 2 decimal places, input is abc");
  // tpsl_info looks at the date and not at the children: both are absent in these two calls, and
  // the second still succeeds. A caller has to run the wrapper check as well. The compact date
  // 20250131 is accepted and rewritten as 2025/01/31.
  EXPECT_EQ(error_text(tpsl_info(TPSLWrapper{StopSign::Full, {}, {}, "31/01/2025", {}})), "日期格式錯誤");
  auto info = tpsl_info(TPSLWrapper{StopSign::Full, {}, {}, "20250131", {}});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->end_date, "2025/01/31");
}

TEST(ContractChildOrders, PairsFollowTheMainOrder) {
  // The stop-loss has no price and no trigger of its own. The kind, time in force and price type
  // differ from the main order's, as a child carries its own.
  const auto sl =
      TPSLOrder{TimeInForce::FOK, ConditionPriceType::Market, ConditionOrderType::Margin, "550", std::nullopt,
                std::nullopt};
  struct Case {
    const char* name;
    BSAction side;
    TPSLWrapper wrapper;
    const char* first_text;
    std::optional<std::string> second_text;
    const char* child_side;
    const char* offset;
  };
  // A child trades against the main order. After a buy, the take-profit fires at or above its
  // target (operator 1) and the stop-loss at or below (operator 2); after a sell the two operators
  // swap. The offset is "0" without an end date, "1" with one, and "2" when the intraday flag is
  // set, even though an end date is given too. A lone stop-loss moves up into the first place.
  const Case cases[] = {
      {"buy, both, no end date",
       BSAction::Buy,
       {StopSign::Full, tp_limit("600", "600"), sl, {}, {}},
       "T,2330,MP,60000,1",
       "T,2330,MP,55000,2",
       "S",
       "0"},
      {"sell, both, intraday",
       BSAction::Sell,
       {StopSign::Full, tp_limit("600", "600"), sl, "2025/01/31", true},
       "T,2330,MP,60000,2",
       "T,2330,MP,55000,1",
       "B",
       "2"},
      {"sl only, end date",
       BSAction::Buy,
       {StopSign::Full, {}, sl, "2025/01/31", false},
       "T,2330,MP,55000,2",
       std::nullopt,
       "S",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = buy_2330();
    order.buy_sell = c.side;
    auto main = stock_order_content(order);
    ASSERT_TRUE(main.has_value());
    // The account has to be filled in before the pair is made: the children take over data from
    // the main content, and the acno "26" checked below is expected in a child that is not filled
    // separately.
    fill_content_account(*main, kStockAccount, user());
    auto pair = tpsl_pair(c.wrapper, order, *main, kStockAccount);
    ASSERT_TRUE(pair.has_value()) << pair.error().display();
    EXPECT_EQ(pair->first_text, c.first_text);
    EXPECT_EQ(pair->second_text, c.second_text);
    EXPECT_EQ(pair->first_content.buy_sell, c.child_side);
    EXPECT_EQ(pair->first_content.offset_type, c.offset);
    EXPECT_EQ(pair->first_content.acno, "26");
    EXPECT_EQ(pair->second_content.has_value(), c.second_text.has_value());
  }
  // A futures/options child: no order kind, open/offset "1", offset type "2", its own price mark.
  util::ScopedClock clock(utc(2026, 3, 1));
  auto order = future_order();
  auto main = futopt_order_content(order);
  ASSERT_TRUE(main.has_value());
  // The price type differs from the limit main order's, which shows in price mark "8". The target
  // 19000 becomes 1900000 and the bid trigger becomes BP. The main order sells, so the child buys,
  // and this take-profit fires at or below its target.
  FutOptTPSLOrder child{TimeInForce::ROD,
                        FutOptConditionPriceType::RangeMarket,
                        FutOptConditionOrderType::New,
                        "19000",
                        std::nullopt,
                        TriggerContent::BidPrice};
  auto pair = tpsl_pair(FutOptTPSLWrapper{StopSign::Full, child, {}, {}, {}}, order, *main, kFutoptAccount);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->first_text, "F,FITX202606,BP,1900000,2");
  EXPECT_EQ(pair->first_content.order_kind, std::nullopt);
  EXPECT_EQ(pair->first_content.open_offset_kind, "1");
  EXPECT_EQ(pair->first_content.offset_type, "2");
  EXPECT_EQ(pair->first_content.price_mark, "8");
  EXPECT_EQ(pair->first_content.buy_sell, "B");
}

// ---- submission records

constexpr const char* kMainContent =
    R"({"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0","acno":"26","amount":0,"buySell":"B",)"
    R"("convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",)"
    R"("notify":"O","offsetType":" ","orderCond":" ","orderKind":"0","price":58000,"priceMark":"0",)"
    R"("stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})";

// One price condition on a common stock order gives kind 1301 and level 0, the level of a main
// record. StopSign::Full is written as "F". autoCancelMark and endTime stay in the text as empty
// strings.
TEST(ContractRecords, SingleConditionRecordByteForByte) {
  auto body = build_condition_body("2025/03/01", "2025/03/31", StopSign::Full, {matched("2330", "580")},
                                   buy_2330(), user(), kStockAccount);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(request_text(*body),
            std::string(R"({"autoCancelMark":"","endDate":"2025/03/31","endTime":"",)") +
                R"("orderKindNo":"1301","orderLevel":"0","sc1":"T,2330,MP,58000,1","si1":)" + kMainContent +
                R"(,"stDate":"2025/03/01","stopSign":"F","subscribeCh":"32802",)"
                R"("subscribeUser":"A123456789"})");
}

TEST(ContractRecords, ChildRecordByteForByte) {
  // Two conditions on the same symbol are joined by a semicolon in sc1, the second with operator 6
  // for less than, and they change the kind from 1301 to 1304. StopSign::UntilEnd is written as
  // "N".
  auto main = build_condition_body("2025/03/01", "2025/03/31", StopSign::UntilEnd,
                                   {matched("2330", "580"), matched("2330", "600", Operator::LessThan)},
                                   buy_2330(), user(), kStockAccount);
  ASSERT_TRUE(main.has_value());
  // The wrapper has its own stop sign and end date. In the child record they replace the main
  // order's, so the child ends on 2025/04/30 and the main on 2025/03/31, while the start date is
  // shared. The end date without the intraday flag also makes the offset type "1".
  const TPSLWrapper wrapper{StopSign::Partial, tp_limit("600", "600"),
                            TPSLOrder{TimeInForce::ROD, ConditionPriceType::Market, ConditionOrderType::Stock,
                                      "550", std::nullopt, std::nullopt},
                            "2025/04/30", std::nullopt};
  // The kind is passed in and not worked out from the children. It has to be the main record's,
  // here 1304, because both records of the request carry the same kind number.
  auto child =
      build_tpsl_body("2025/03/01", "2025/03/31", buy_2330(), user(), kStockAccount, wrapper, "1304");
  ASSERT_TRUE(child.has_value());
  // This stops right before the price, since the two children differ in nothing but price and
  // price mark: 60000 with "0" for the limit take-profit, 0 with "1" for the market stop-loss. The
  // remaining keys are added from rest.
  const std::string child_content =
      R"({"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0","acno":"26","amount":0,"buySell":"S",)"
      R"("convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",)"
      R"("notify":"O","offsetType":"1","orderCond":" ","orderKind":"0","price":)";
  const std::string rest = R"(,"stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})";
  const std::string expected =
      R"({"sO_C":{"autoCancelMark":"","endDate":"2025/04/30","endTime":"","orderKindNo":"1304","orderLevel":"1",)"
      R"("sc1":"T,2330,MP,60000,1","sc2":"T,2330,MP,55000,2","si1":)" +
      child_content + R"(60000,"priceMark":"0")" + rest + R"(,"si2":)" + child_content +
      R"(0,"priceMark":"1")" + rest +
      R"(,"stDate":"2025/03/01","stopSign":"P","subscribeCh":"32802","subscribeUser":"A123456789"},)"
      R"("sO_P":{"autoCancelMark":"","endDate":"2025/03/31","endTime":"","orderKindNo":"1304","orderLevel":"0",)"
      R"("sc1":"T,2330,MP,58000,1;T,2330,MP,60000,6","si1":)" +
      kMainContent +
      R"(,"stDate":"2025/03/01","stopSign":"N","subscribeCh":"32802","subscribeUser":"A123456789"}})";
  // The child is given before the main record, matching the key order of sO_C and sO_P. The third
  // member is unset and leaves no key in the text.
  EXPECT_EQ(request_text(ContractRequest{*child, *main, std::nullopt}), expected);
}

TEST(ContractRecords, KindCodesAndBuilderRefusals) {
  util::ScopedClock clock(utc(2026, 3, 1));
  auto odd = buy_2330();
  odd.market_type = ConditionMarketType::IntradayOdd;
  auto option = future_order("TXO20000F6", FutOptConditionMarketType::OptionNight);
  // The symbol is empty, which a clock condition allows. The kind is worked out from the trigger
  // and the number of conditions, so the symbol plays no part in the table below.
  const Condition time{TradingType::Scheduled, "", TriggerContent::Time, "090000",
                       Operator::GreaterThanOrEqual};
  const Condition value{TradingType::Reference, "TXFF6", TriggerContent::TotalValue, "1", Operator::LessThan};
  const Condition quantity{TradingType::Reference, "TXFF6", TriggerContent::TotalQuantity, "1",
                           Operator::LessThan};
  struct Case {
    const char* name;
    std::string kind;
    const char* expected;
  };
  // The first digit tells stock (1), futures (2) and options (3) apart, and the last two give the
  // reason: 01 price, 02 quantity, 03 time, 04 more than one condition. An intraday odd-lot order
  // has 1305. No condition at all also gives 1304 for stock, so the kind cannot reveal an empty
  // list, and a single total-value condition on a future gives an empty kind.
  const Case cases[] = {
      {"stock one", condition_kind_no({matched("2330", "1")}, buy_2330()), "1301"},
      {"stock two", condition_kind_no({matched("2330", "1"), matched("2330", "2")}, buy_2330()), "1304"},
      {"stock none", condition_kind_no({}, buy_2330()), "1304"},
      {"intraday odd", condition_kind_no({matched("2330", "1")}, odd), "1305"},
      {"future price", condition_kind_no({matched("TXFF6", "1")}, future_order()), "2301"},
      {"future quantity", condition_kind_no({quantity}, future_order()), "2302"},
      {"future value", condition_kind_no({value}, future_order()), ""},
      {"future time", condition_kind_no({time}, future_order()), "2303"},
      {"option night time", condition_kind_no({time}, option), "3303"},
      {"option two", condition_kind_no({time, value}, option), "3304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kind, c.expected);
  }
  // A conditional order needs a condition: an empty list would be an order with no trigger.
  constexpr const char* kNoConditions = "Parameter conditions error, please check document";
  // The date arguments are plain "a" and "b", and yet the builders answer with the conditions
  // error. Expected values in this test therefore do not depend on dates.
  EXPECT_EQ(error_text(build_condition_body("a", "b", StopSign::Full, {}, buy_2330(), user(), kStockAccount)),
            kNoConditions);
  EXPECT_EQ(
      error_text(build_stop_parent_body("a", "b", StopSign::Full, {}, buy_2330(), user(), kStockAccount)),
      kNoConditions);
  EXPECT_EQ(error_text(build_futopt_condition_body("a", "b", StopSign::Full, {}, future_order(), user(),
                                                   kFutoptAccount)),
            kNoConditions);
  EXPECT_EQ(
      error_text(build_day_trade_body("a", "", StopSign::Full, {}, buy_2330(), user(), kStockAccount, false)),
      kNoConditions);
  EXPECT_EQ(error_text(build_stop_part_body("a", "b", StopSign::Full, {}, std::vector{matched("2330", "1")},
                                            buy_2330(), user(), kStockAccount)),
            "Parameter stop_conditions error, please check document");
  // The two lists are kept apart: the stop list is written to sc1 and the other to sc2, each with
  // a content of its own. They may name different symbols, 2330 and 2317 here, although a single
  // list may not in the next check. The record has level 2, and both contents carry notify "C"
  // where a main order has "O".
  auto stop_part =
      build_stop_part_body("a", "b", StopSign::Full, {matched("2330", "500")},
                           std::vector{matched("2317", "450")}, buy_2330(), user(), kStockAccount);
  ASSERT_TRUE(stop_part.has_value()) << stop_part.error().display();
  EXPECT_EQ(stop_part->order_level, "2");
  EXPECT_EQ(stop_part->sc2, "T,2317,MP,45000,1");
  EXPECT_EQ(stop_part->si1->notify, "C");
  EXPECT_EQ(stop_part->si2->notify, "C");
  EXPECT_EQ(
      error_text(build_condition_body("a", "b", StopSign::Full, {matched("2330", "1"), matched("2317", "1")},
                                      buy_2330(), user(), kStockAccount)),
      "多條件的 symbol 要相同");
  // The parent of a stop order applies the same-symbol rule too, so the wider freedom of the stop
  // part does not reach its parent.
  EXPECT_EQ(error_text(build_stop_parent_body("a", "b", StopSign::Full,
                                              {matched("2330", "1"), matched("2317", "1")}, buy_2330(),
                                              user(), kStockAccount)),
            "多條件的 symbol 要相同");
  // The symbol is TXFF6, like that of the price condition beside it, so the same-symbol rule is
  // met and the refusal has to come from the night session. The same list passes below for a
  // day-session future.
  const Condition night_time{TradingType::Scheduled, "TXFF6", TriggerContent::Time, "1", Operator::LessThan};
  EXPECT_EQ(error_text(build_futopt_condition_body(
                "a", "b", StopSign::Full, {matched("TXFF6", "1"), night_time},
                future_order("TXFF6", FutOptConditionMarketType::FutureNight), user(), kFutoptAccount)),
            "Time Condition Not Support FutureNight or OptionNight");
  EXPECT_TRUE(build_futopt_condition_body("a", "b", StopSign::Full, {matched("TXFF6", "1"), night_time},
                                          future_order(), user(), kFutoptAccount)
                  .has_value());
  // An intraday odd-lot order would have kind 1305 as a plain condition. As the parent of a stop
  // order it gets 1310, so the kind is not taken from condition_kind_no's answer for this order.
  auto stop =
      build_stop_parent_body("a", "b", StopSign::Full, {matched("2330", "1")}, odd, user(), kStockAccount);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->order_kind_no, "1310");
  // Night markets alone have a code, 31 for futures and 32 for options. A day market and no market
  // both give an empty optional, which a caller must not take for an error.
  EXPECT_EQ(contract_channel_code(FutOptConditionMarketType::FutureNight), "31");
  EXPECT_EQ(contract_channel_code(FutOptConditionMarketType::OptionNight), "32");
  EXPECT_EQ(contract_channel_code(FutOptConditionMarketType::Future), std::nullopt);
  EXPECT_EQ(contract_channel_code(std::nullopt), std::nullopt);
}

// ---- replies

TEST(ContractReplies, SubmissionReplyTable) {
  // The expected column mixes a GUID, the word None and error texts. This works because the loop
  // turns whatever comes back into one string before comparing.
  struct Case {
    const char* name;
    const char* body;
    const char* expected;  // the GUID, "None" for none, else the error text
  };
  // Several keys, such as SmartOrderResponse and SmartOrderDTResponse, name the same field, so two
  // different ones in a reply count as a duplicate. Only the exact code "0" is success; "00" and "
  // 0" are refusals. The reply is judged before the result, which is why a refusal with an
  // unreadable GUID still gives its advisory. Arrays are read by position, result first and reply
  // second, and their lengths must fit.
  const Case cases[] = {
      {"success",
       R"({"RESPONSE":{"SmartOrderResponse":{"GUID":"g-1"},"reply":{"replyCode":"0","advisory":""}}})",
       "g-1"},
      {"null guid",
       R"({"RESPONSE":{"SmartOrderAPIResponse":{"GUID":null},"reply":{"replyCode":"0","advisory":""}}})",
       "None"},
      {"day-trade alias",
       R"({"RESPONSE":{"SmartOrderDTResponse":{"GUID":"dt"},"reply":{"replyCode":"0","advisory":"ok"}}})",
       "dt"},
      {"positional", R"({"RESPONSE":[["p"],["0","x"]]})", "p"},
      {"duplicate",
       R"({"RESPONSE":{"SmartOrderResponse":{"GUID":"a"},"SmartOrder2Response":{"GUID":"b"},"reply":{"replyCode":"0","advisory":""}}})",
       "duplicate field `SmartOrderResponse`"},
      {"result key repeated in the text",
       R"({"RESPONSE":{"SmartOrderResponse":{},"SmartOrderResponse":{},"reply":{"replyCode":"0","advisory":""}}})",
       "duplicate field `SmartOrderResponse`"},
      {"reply repeated",
       R"({"RESPONSE":{"SmartOrderResponse":{},"reply":{},"reply":{"replyCode":"0","advisory":""}}})",
       "duplicate field `reply`"},
      {"code repeated",
       R"({"RESPONSE":{"SmartOrderResponse":{},"reply":{"replyCode":"1","replyCode":"0","advisory":""}}})",
       "duplicate field `replyCode`"},
      {"missing result", R"({"RESPONSE":{"reply":{"replyCode":"0","advisory":""}}})",
       "missing field `SmartOrderResponse`"},
      // A refusal keeps the service's reason whatever its success record holds.
      {"refusal without result", R"({"RESPONSE":{"reply":{"replyCode":"E1","advisory":"餘額不足"}}})",
       "餘額不足"},
      {"refusal with an unreadable result",
       R"({"RESPONSE":{"SmartOrderResponse":{"GUID":5},"reply":{"advisory":"x","replyCode":"1"}}})", "x"},
      {"unreadable refusal", R"({"RESPONSE":{"reply":{"replyCode":"E1","advisory":null}}})",
       "invalid type: null, expected a string"},
      {"00 is a refusal",
       R"({"RESPONSE":{"SmartOrderResponse":{},"reply":{"replyCode":"00","advisory":"no"}}})", "no"},
      {"refusal with blank",
       R"({"RESPONSE":{"SmartOrderResponse":{},"reply":{"replyCode":" 0","advisory":""}}})", ""},
      {"no RESPONSE", R"({})", "invalid type: null, expected struct ConditionResult"},
      {"advisory null", R"({"RESPONSE":{"SmartOrderResponse":{},"reply":{"replyCode":"0","advisory":null}}})",
       "invalid type: null, expected a string"},
      {"guid number",
       R"({"RESPONSE":{"SmartOrderResponse":{"GUID":5},"reply":{"replyCode":"0","advisory":""}}})",
       "invalid type: integer `5`, expected a string"},
      {"short array", R"({"RESPONSE":[["p"]]})",
       "invalid length 1, expected struct ConditionResult with 2 elements"},
      {"long array", R"({"RESPONSE":[["p"],["0",""],1]})",
       "invalid length 3, expected fewer elements in array"},
      {"empty guid array", R"({"RESPONSE":[[],["0",""]]})",
       "invalid length 0, expected struct ConditionOrderResult with 1 element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing has to succeed even for bodies that repeat a key. The repetition must survive in the
    // parsed value, or submission_result could not report it as a duplicate field.
    auto body = util::parse_json(c.body);
    ASSERT_TRUE(body.has_value());
    auto result = submission_result(*body);
    const std::string got = result ? result->guid.value_or("None") : result.error().display();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ContractReplies, ResultText) {
  // The text form shows an absent GUID as None and escapes a quotation mark inside a present one.
  EXPECT_EQ(util::multi_line(ConditionOrderResult{}), "ConditionOrderResult {\n    guid: None,\n}");
  EXPECT_EQ(util::multi_line(ConditionOrderResult{"a\"b"}),
            "ConditionOrderResult {\n    guid: \"a\\\"b\",\n}");
}

// ---- time-slice orders

SplitDescription split(TimeSliceOrderType method, std::int64_t single, std::optional<std::int64_t> total,
                       std::optional<std::string> end_time = std::nullopt) {
  // Interval 30 and start time 093000 are the same for all callers; a test that needs others
  // changes the returned description. The end time is left out by default, which just some of the
  // methods accept.
  return SplitDescription{method, 30, single, total, "093000", std::move(end_time)};
}

ConditionOrder buy_2330_on(ConditionMarketType market) {
  auto order = buy_2330();
  order.market_type = market;
  return order;
}

// The content of buy_2330() after fill_content_account, with `middle` in place of its keys from
// "buySell" to "priceMark".
std::string content_with(const std::string& middle) {
  // middle has to begin with buySell and carry its own quotes and commas. Keys are compared in
  // sorted order, so the fixed parts before and after it can hold only keys that sort outside that
  // span.
  return R"({"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0","acno":"26","amount":0,)" + middle +
         R"(,"stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})";
}

// A record's text from its keys "autoCancelMark" (value first) to "stopSign".
std::string body_text(const std::string& dates_and_kind, const std::string& rest) {
  // The first argument begins with the bare value of autoCancelMark, for example "" or "Y" in
  // quotes, and has to end with a comma, because rest is attached directly behind it.
  return R"({"autoCancelMark":)" + dates_and_kind + rest +
         R"(,"subscribeCh":"32802","subscribeUser":"A123456789"})";
}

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
  // In these rows Type1 refuses an end time and the other methods need one. Type4 and Type6 refuse
  // a total, Type5 and Type7 require one, and Type3 passes without it. Where both fields are
  // wrong, as for Type4 without an end time but with a total, the end time is reported.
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
    auto d = split(c.method, 1000, c.total ? std::optional<std::int64_t>(5000) : std::nullopt,
                   c.end_time ? std::optional<std::string>("133000") : std::nullopt);
    EXPECT_EQ(error_text(check_split_description(d)), c.expected);
  }
}

TEST(TimeSliceDescription, NegativeValuesAreRefused) {
  struct Case {
    const char* name;
    std::int32_t interval;
    std::int64_t single;
    std::int64_t total;
    const char* expected;
  };
  // Only negative numbers are refused by this check; zero passes in all three fields. The last row
  // makes everything negative to show that the interval is judged before the quantities.
  const Case cases[] = {
      {"zeros pass", 0, 0, 0, "<success>"},
      {"interval", -30, 1000, 5000, "Parameter interval error, please check document"},
      {"single quantity", 30, -1000, 5000, "Quantity must >= 1, input is -1000"},
      {"total quantity", 30, 1000, -5000, "Quantity must >= 1, input is -5000"},
      {"the interval first", -1, -1, -1, "Parameter interval error, please check document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Type2 with both an end time and a total meets the rules on optional fields, so a refusal
    // here must come from the sign of a number.
    auto d = split(TimeSliceOrderType::Type2, c.single, c.total, "133000");
    d.interval = c.interval;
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
  // Common and fixing markets turn shares into lots, so 2000 and 10000 give 2/10, and a remainder
  // is refused, including 999, which is less than one lot. Odd-lot markets keep shares. Type5 and
  // Type7 keep shares even on the common market, where 1500 passes, and send total 0 although 5000
  // was given. Type4 and Type6 also send 0, while Type1 leaves an absent total absent.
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
    // No end time is given here, though Type2 needs one: the conversion does not repeat the
    // description check. A caller has to run check_split_description itself.
    auto converted = split_description_for_stock(buy_2330_on(c.market), split(c.method, c.single, c.total));
    if (!converted) {
      EXPECT_EQ(converted.error().display(), c.expected);
      continue;
    }
    const std::string total = converted->total_quantity ? std::to_string(*converted->total_quantity) : "null";
    EXPECT_EQ(std::to_string(converted->single_quantity) + "/" + total, c.expected);
  }
  // Lots of futures/options are sent as given; only the total rule applies.
  auto futopt = split_description_for_futopt(split(M::Type2, 3, 10, "133000"));
  EXPECT_EQ(futopt.single_quantity, 3);
  EXPECT_EQ(futopt.total_quantity, 10);
  // Type6 takes no total, yet 0 and not an absent value is sent for it, the same rule as for
  // stock.
  EXPECT_EQ(split_description_for_futopt(split(M::Type6, 3, std::nullopt, "133000")).total_quantity, 0);
}

// ---- time-slice records

TEST(TimeSliceRecords, RequestByteForByte) {
  // The quantities are given in lots already. The request writer puts the description into the
  // text as it is, so a stock description in shares has to go through split_description_for_stock
  // first.
  const auto description = split(TimeSliceOrderType::Type2, 2, 10, "133000");
  auto body = build_time_slice_body("2025/03/01", "2025/08/28", StopSign::Partial, description, buy_2330(),
                                    user(), kStockAccount);
  ASSERT_TRUE(body.has_value()) << body.error().display();
  // The description and the order record sit side by side under pso. The start time appears twice,
  // as startTime and in the clock condition sc1, and both must agree. Type2 is written as method
  // 46, and the order has kind 1303 like a single time condition in the numbering above.
  EXPECT_EQ(time_slice_request_text(description, *body),
            R"({"pso":{"Description":{"endTime":"133000","interval":30,"method":"46","singleQuantity":2,)"
            R"("startTime":"093000","totalQuantity":10},"po":)" +
                body_text(R"("","endDate":"2025/08/28","endTime":"","orderKindNo":"1303","orderLevel":"0",)",
                          std::string(R"("sc1":"N,TIME,TT,093000,1","si1":)") + kMainContent +
                              R"(,"stDate":"2025/03/01","stopSign":"P")") +
                "}}");
}

TEST(TimeSliceRecords, StartConditionKindAndRefusals) {
  util::ScopedClock clock(utc(2026, 3, 1));
  // The build is stored as a function and runs inside the loop, so a failure is reported under the
  // case's name. The clock pinned above has to live until then, as the futures symbols are read at
  // that moment.
  struct Case {
    const char* name;
    std::function<std::expected<SmartOrderBody, GeneralError>()> build;
    const char* sc1;
    const char* kind;
  };
  // The inner lambda copies method and market, because it is called long after this outer call has
  // returned. Capturing them by reference would leave it reading dead parameters.
  auto stock = [](TimeSliceOrderType method, ConditionMarketType market) {
    return [=] {
      return build_time_slice_body("a", "b", StopSign::Full, split(method, 1, 1, "120000"),
                                   buy_2330_on(market), user(), kStockAccount);
    };
  };
  auto futopt = [](TimeSliceOrderType method, FutOptConditionMarketType market) {
    return [=] {
      return build_futopt_time_slice_body("a", "b", StopSign::Full, split(method, 1, 1, "120000"),
                                          future_order("TXFF6", market), user(), kStockAccount);
    };
  };
  // Type1 and Type3 take the description's start time, 093000, into the condition. Type4 and Type7
  // start with the session and have the fixed 091000 instead, whatever start time is given. The
  // kind depends on the market and not on the method: 1303 for stock, 1305 for intraday odd lots,
  // 2303 for futures and 3303 for options.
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
  // Written into sc1, the semicolon would end the clock condition and the rest would read as a
  // second, price-based one.
  description.start_time = "0930;T,2330,MP,1,1";
  EXPECT_EQ(error_text(build_time_slice_body("a", "b", StopSign::Full, description, buy_2330(), user(),
                                             kStockAccount)),
            "Parameter start_time error, please check document");
  // The start time is still the refused one. Type4 passes because its condition is built with
  // 091000, so the bad text does not get into sc1.
  description.method = TimeSliceOrderType::Type4;
  EXPECT_TRUE(build_time_slice_body("a", "b", StopSign::Full, description, buy_2330(), user(), kStockAccount)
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
  // The closing order takes the opposite side, and a credit order is closed by its opposite kind:
  // a margin buy, kind "1", is closed with "2", and a short sale, kind "2", with "1". Stock and
  // day-trade orders both close with "0". The price comes from the day-trade settings and not from
  // the main order: 101.5 gives 10150, and types without a price give 0 with their own mark.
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
    auto order = buy_2330();
    order.buy_sell = c.side;
    order.order_type = c.type;
    auto main = stock_order_content(order);
    ASSERT_TRUE(main.has_value());
    fill_content_account(*main, kStockAccount, user());
    // The exit starts from the finished main content, which is why acno "26" and the 2 lots are
    // expected below without being passed in. The main content has to have its account filled in
    // before this call.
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
  auto order = buy_2330();
  order.buy_sell = BSAction::UnDefined;
  // The content and the day-trade settings are left at their defaults; the fallback side alone has
  // to be enough for a refusal.
  EXPECT_EQ(error_text(day_trade_exit_content({}, order, {})), "No UnSupported or UnDefined type");
}

TEST(DayTradeRecords, LimitClosingOrderNeedsAPrice) {
  struct Case {
    ConditionPriceType price_type;
    std::optional<std::string> price;
    const char* expected;
  };
  // The price text is looked at for a limit close only. It then must be present and have at most
  // two places, so 58.123 fails and 58.5 passes.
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
    std::expected<int, GeneralError> result = 0;
    // Only the error is carried over; on success the preset value stays and error_text prints its
    // success marker.
    if (auto ok = check_condition_day_trade(day_trade); !ok) result = std::unexpected(ok.error());
    EXPECT_EQ(error_text(result), c.expected);
  }
}

TEST(DayTradeRecords, RequestByteForByte) {
  // Auto-cancel is set here but is passed to the parent builder separately, and it shows up as "Y"
  // in the parent record alone. Both exit records keep an empty mark.
  const ConditionDayTrade day_trade{"131500", true, "590", ConditionPriceType::Limit};
  // The conditions name two symbols, 2330 and 2317, and are accepted, unlike in a plain condition
  // or stop parent record. The one date given here serves as both start and end date.
  auto parent = build_day_trade_body("2025/03/02", "", StopSign::UntilEnd,
                                     {matched("2330", "580"), matched("2317", "100")}, buy_2330(), user(),
                                     kStockAccount, day_trade.auto_cancel);
  auto exit = build_day_trade_exit_body("2025/03/02", buy_2330(), user(), kStockAccount, day_trade);
  // The second exit receives the same settings but uses neither their price nor their time: it is
  // sent at price 0 with mark "A" at 134000, while the first exit goes out at 131500 for 59000.
  auto fixed = build_day_trade_fixed_exit_body("2025/03/02", buy_2330(), user(), kStockAccount, day_trade);
  ASSERT_TRUE(parent.has_value() && exit.has_value() && fixed.has_value());
  // The lambda is called on the spot with the price and its mark, so that the long run of keys
  // before them stays apart from the part that sets this exit off from the fixed one.
  const std::string exit_content = [](const char* price) {
    return content_with(
        std::string(R"("buySell":"S","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,)"
                    R"("leadingCode":"01","marketType":"T","notify":"O","offsetType":"0","orderCond":" ",)"
                    R"("orderKind":"0",)") +
        price);
  }(R"("price":59000,"priceMark":"0")");
  const std::string fixed_content = content_with(
      R"("buySell":"S","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01",)"
      R"("marketType":"T","notify":"O","offsetType":"0","orderCond":" ","orderKind":"0","price":0,)"
      R"("priceMark":"A")");
  const std::string day = R"("endDate":"2025/03/02","endTime":"")";
  // The three records share kind 1309 and are told apart by level: 0 for the parent, 2 for the
  // exit at the chosen time and 3 for the fixed one. The exits have stop sign "F" although the
  // parent was built with UntilEnd, written "N". The keys come out as sO_DT, sO_DTF and sO_P.
  const std::string expected =
      R"({"sO_DT":)" +
      body_text(R"("",)" + day + R"(,"orderKindNo":"1309","orderLevel":"2",)",
                R"("sc1":"N,TIME,TT,131500,1","si1":)" + exit_content +
                    R"(,"stDate":"2025/03/02","stopSign":"F")") +
      R"(,"sO_DTF":)" +
      body_text(R"("",)" + day + R"(,"orderKindNo":"1309","orderLevel":"3",)",
                R"("sc1":"N,TIME,TT,134000,1","si1":)" + fixed_content +
                    R"(,"stDate":"2025/03/02","stopSign":"F")") +
      R"(,"sO_P":)" +
      body_text(R"("Y",)" + day + R"(,"orderKindNo":"1309","orderLevel":"0",)",
                std::string(R"("sc1":"T,2330,MP,58000,1;T,2317,MP,10000,1","si1":)") + kMainContent +
                    R"(,"stDate":"2025/03/02","stopSign":"N")") +
      "}";
  // The first member, left empty, writes no key. The others follow in the order exit, fixed exit,
  // parent; as the three are of the same kind, swapping two would compile and show up only in the
  // text.
  EXPECT_EQ(request_text(DayTradeRequest{std::nullopt, *exit, *fixed, *parent}), expected);
  // The closing time goes into a clock condition: no separators.
  EXPECT_EQ(
      error_text(build_day_trade_exit_body("d", buy_2330(), user(), kStockAccount,
                                           {"1315,00", true, std::nullopt, ConditionPriceType::Market})),
      "Parameter day_trade_end_time error, please check document");
}

}  // namespace
}  // namespace kavro

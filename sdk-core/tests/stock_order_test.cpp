// The stock order input: conversion, the user_def repairs, the hard checks, the place body and the
// text forms.
#include "kavro/models/stock/order.h"
#include "kavro/models/user_def.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/text_form.h"

namespace {

using kavro::BSAction;
using kavro::GeneralError;
using kavro::MarketType;
using kavro::OrderCheckError;
using kavro::OrderType;
using kavro::PriceType;
using kavro::TimeInForce;
using kavro::models::stock::Order;
using kavro::models::stock::order_into_request;
using kavro::models::stock::OrderInput;

// Pins what the stock order code yields at each stage, from conversion through checks and repairs
// to the request body and the printed text. The helper below builds a Buy, Limit, ROD order for
// 2881 through order_into_request, and tests that need another state change the converted Order's
// fields afterwards. The check table runs through refusal, which turns the outcome into plain text
// for comparison. The user_def repairs edit the field in place and return what they objected to,
// so their order matters. The writer and the text forms take the order as it stands, with no check
// before them.
Order limit_order(MarketType market, std::int64_t quantity, std::optional<std::string> price = "66") {
  return order_into_request(OrderInput{BSAction::Buy, "2881", std::move(price), quantity, market,
                                       PriceType::Limit, TimeInForce::ROD, OrderType::Stock, std::nullopt});
}

// The display text of the refusal, or "" when the order passes.
std::string refusal(const Order& order) {
  auto ok = kavro::models::stock::validate_order(order);
  // The empty string doubles as the mark for a pass, so a refusal whose display text was empty
  // would be read as one.
  if (ok) return "";
  // A non-fatal expectation, because an ASSERT cannot be used in a function that returns a value;
  // the text is still returned and compared.
  EXPECT_TRUE(ok.error().is<OrderCheckError>()) << "refusals are OrderCheckErrors, unwrapped";
  return ok.error().display();
}

TEST(StockOrder, ConversionSetsSessionOnlyForTheTwoOddLotMarkets) {
  struct Case {
    MarketType market;
    std::optional<std::string> sess;
  };
  // "0" is a real session value and differs from an unset one: IntradayOdd must carry "0", while
  // EmgOdd, though also an odd lot market, carries nothing.
  for (const Case& c : std::vector<Case>{{MarketType::Odd, "1"},
                                         {MarketType::IntradayOdd, "0"},
                                         {MarketType::EmgOdd, std::nullopt},
                                         {MarketType::Common, std::nullopt},
                                         {MarketType::Emg, std::nullopt},
                                         {MarketType::Fixing, std::nullopt}}) {
    SCOPED_TRACE(std::string(kavro::member_name(c.market)));
    // A quantity of 1 breaks the multiple of 1000 rule for Common and Fixing, yet it works for
    // every row here because conversion does not check quantities.
    Order order = limit_order(c.market, 1);
    EXPECT_EQ(order.sess, c.sess);
    EXPECT_EQ(order.oxtp, kavro::Oxtp::NewOrder);
    EXPECT_EQ(order.date, std::nullopt);
    EXPECT_EQ(order.stock_no, "2881");
  }
}

TEST(StockOrder, ValidateOrderRefusesWithTheFirstFailingCheck) {
  struct Case {
    const char* name;
    Order order;
    std::string expected;  // "" passes
  };
  // Takes the order by value, so each row changes its own copy and can be written as one
  // expression. It reaches states that limit_order cannot build, such as an empty symbol or a
  // Market price type.
  auto with = [](Order o, auto change) {
    change(o);
    return o;
  };
  // Where an order breaks two rules, the expected text shows which check comes first: symbol
  // before quantity, and quantity before price. -2000 is a multiple of 1000, so it shows that the
  // minimum is tested before the multiple; 500000 is one too, so only the 499000 cap can refuse
  // it. Emg takes both kinds of size: 999 passes as an odd lot, but from 1000 up the multiple rule
  // applies and 1500 fails. An absent price and an empty one get different refusals under Limit.
  const std::vector<Case> cases = {
      {"empty symbol before zero quantity",
       with(limit_order(MarketType::Common, 0), [](Order& o) { o.stock_no = ""; }),
       "Symbol should not be null and empty. Please recheck the symbol input."},
      {"zero quantity", limit_order(MarketType::Common, 0), "Quantity must >= 1, input is 0"},
      {"negative board lots", limit_order(MarketType::Common, -2000), "Quantity must >= 1, input is -2000"},
      {"common 1000", limit_order(MarketType::Common, 1000), ""},
      {"common 499000", limit_order(MarketType::Common, 499000), ""},
      {"common 999", limit_order(MarketType::Common, 999), "Quantity must be multiply of 1000, input is 999"},
      {"common 1500", limit_order(MarketType::Common, 1500),
       "Quantity must be multiply of 1000, input is 1500"},
      {"common 500000", limit_order(MarketType::Common, 500000),
       "Quantity must small or equal to 499000, input is 500000"},
      {"fixing 1500", limit_order(MarketType::Fixing, 1500),
       "Quantity must be multiply of 1000, input is 1500"},
      {"odd 1", limit_order(MarketType::Odd, 1), ""},
      {"odd 999", limit_order(MarketType::Odd, 999), ""},
      {"odd 1000", limit_order(MarketType::Odd, 1000), "Quantity must < 1000, input is 1000"},
      {"intraday odd 1000", limit_order(MarketType::IntradayOdd, 1000),
       "Quantity must < 1000, input is 1000"},
      {"emg odd 1000", limit_order(MarketType::EmgOdd, 1000), "Quantity must < 1000, input is 1000"},
      {"emg 999", limit_order(MarketType::Emg, 999), ""},
      {"emg 1000", limit_order(MarketType::Emg, 1000), ""},
      {"emg 2000", limit_order(MarketType::Emg, 2000), ""},
      {"emg 1500", limit_order(MarketType::Emg, 1500), "Quantity must be multiply of 1000, input is 1500"},
      {"emg 500000", limit_order(MarketType::Emg, 500000),
       "Quantity must small or equal to 499000, input is 500000"},
      {"unsupported market", limit_order(MarketType::UnSupported, 1000), "No UnSupported or UnDefined type"},
      {"quantity before price", limit_order(MarketType::Common, 1500, "abc"),
       "Quantity must be multiply of 1000, input is 1500"},
      {"three decimals", limit_order(MarketType::Common, 1000, "10.125"), ""},
      {"leading point", limit_order(MarketType::Common, 1000, ".5"), ""},
      {"trailing point", limit_order(MarketType::Common, 1000, "5."), ""},
      {"zero price", limit_order(MarketType::Common, 1000, "0"), ""},
      {"letter", limit_order(MarketType::Common, 1000, "1a"),
       "Price should be numbers with up to 2 decimal places, input is 1a"},
      {"minus", limit_order(MarketType::Common, 1000, "-1"),
       "Price should be numbers with up to 2 decimal places, input is -1"},
      {"space", limit_order(MarketType::Common, 1000, "1 "),
       "Price should be numbers with up to 2 decimal places, input is 1 "},
      {"empty price", limit_order(MarketType::Common, 1000, ""),
       "Price should be numbers with up to 2 decimal places, input is "},
      {"lone point", limit_order(MarketType::Common, 1000, "."),
       "Price should be numbers with up to 2 decimal places, input is ."},
      {"two points", limit_order(MarketType::Common, 1000, "1.2.3"),
       "Price should be numbers with up to 2 decimal places, input is 1.2.3"},
      {"limit without price", limit_order(MarketType::Common, 1000, std::nullopt), "Must Provide Price"},
      {"market with price",
       with(limit_order(MarketType::Common, 1000), [](Order& o) { o.price_type = PriceType::Market; }),
       "Price should be empty"},
      {"market without price",
       with(limit_order(MarketType::Common, 1000, std::nullopt),
            [](Order& o) { o.price_type = PriceType::Market; }),
       ""},
      {"limit-up with price",
       with(limit_order(MarketType::Common, 1000), [](Order& o) { o.price_type = PriceType::LimitUp; }),
       "Price should be empty"},
      {"undefined price type",
       with(limit_order(MarketType::Common, 1000), [](Order& o) { o.price_type = PriceType::UnDefined; }),
       "No UnSupported or UnDefined type"},
      {"unsupported buy_sell",
       with(limit_order(MarketType::Common, 1000), [](Order& o) { o.buy_sell = BSAction::UnSupported; }),
       "No UnSupported or UnDefined type"},
      {"undefined time in force",
       with(limit_order(MarketType::Common, 1000),
            [](Order& o) { o.time_in_force = TimeInForce::UnDefined; }),
       "No UnSupported or UnDefined type"},
      {"unsupported order type",
       with(limit_order(MarketType::Common, 1000), [](Order& o) { o.order_type = OrderType::UnSupported; }),
       "No UnSupported or UnDefined type"},
  };
  for (const Case& c : cases) {
    // All rows share one expectation line, so the row's name is what tells a reader which case
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.order), c.expected);
  }
}

TEST(StockOrder, UserDefRulesRepairAndReport) {
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::optional<std::string> kept;
    std::optional<std::string> invalid;   // what the character rule reports
    std::optional<std::string> too_long;  // what the length rule reports
  };
  // One bad character drops the whole user_def, not just that character: "ab-c_d" ends up unset
  // and "-_" is reported. The report lists bad characters in their order with repeats, so "a b c"
  // gives two spaces. A value that is only too long keeps its first ten bytes. An empty value
  // stays empty and does not become unset.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"letters and digits", "ab12CD", "ab12CD", std::nullopt, std::nullopt},
      {"empty", "", "", std::nullopt, std::nullopt},
      {"exactly ten", "abcdefghij", "abcdefghij", std::nullopt, std::nullopt},
      {"hyphen and underscore", "ab-c_d", std::nullopt, "-_", std::nullopt},
      {"repeats kept", "a b c", std::nullopt, "  ", std::nullopt},
      {"chinese", "測試1", std::nullopt, "測試", std::nullopt},
      {"twelve letters", "abcdefghijkl", "abcdefghij", std::nullopt, "abcdefghijkl"},
      {"invalid and long: only removed", "abcdefghijk-", std::nullopt, "-", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order order = limit_order(MarketType::Common, 1000);
    order.user_def = c.given;
    // The character rule must run first. On "abcdefghijk-" it reports "-" and unsets the field,
    // leaving the length rule nothing to report. The other way round, the cut to "abcdefghij"
    // would remove the hyphen before it was seen, and the value would be kept.
    EXPECT_EQ(kavro::models::strip_invalid_user_def(order.user_def), c.invalid);
    EXPECT_EQ(kavro::models::truncate_user_def(order.user_def), c.too_long);
    EXPECT_EQ(order.user_def, c.kept);
  }
}

TEST(StockOrder, LengthRuleCutsAtWholeCharacters) {
  Order order = limit_order(MarketType::Common, 1000);
  order.user_def = "abcdefghi測";  // 9 bytes then a 3-byte character
  // The limit counts bytes: this text has ten characters but 12 bytes, so it is too long. A cut at
  // byte 10 would split the last character, so the whole character goes and 9 bytes remain. The
  // return value is the text before the cut.
  EXPECT_EQ(kavro::models::truncate_user_def(order.user_def), "abcdefghi測");
  EXPECT_EQ(order.user_def, "abcdefghi");
}

TEST(StockOrder, PlaceBodyKeysAndValueForms) {
  using kavro::util::dump_json;
  using kavro::util::write_record;
  Order odd = limit_order(MarketType::Odd, 500, "66.5");
  odd.user_def = "note1";
  // The price stays a string while the quantity is a bare number. The unset date leaves no key.
  EXPECT_EQ(dump_json(write_record(odd)),
            R"({"_oxtp":"0","clor":"note1","lino":"20","losh":"1","sess":"1","symb":"2881","txcn":"0",)"
            R"("txpr":"66.5","txpt":"0","txsh":500,"txtr":"0"})");

  // Unset fields are not all treated alike: sess and user_def drop their keys, but a missing price
  // is written as null.
  Order market =
      order_into_request(OrderInput{BSAction::Sell, "2330", std::nullopt, 2000, MarketType::Common,
                                    PriceType::Market, TimeInForce::IOC, OrderType::DayTrade, std::nullopt});
  EXPECT_EQ(
      dump_json(write_record(market)),
      R"({"_oxtp":"0","lino":"0","losh":"2","symb":"2330","txcn":"20","txpr":null,"txpt":"10","txsh":2000,)"
      R"("txtr":"10"})");

  Order intraday = limit_order(MarketType::IntradayOdd, 10);
  intraday.buy_sell = BSAction::UnDefined;  // the writer sends what it is given
  auto body = write_record(intraday);
  EXPECT_EQ(body["sess"], "0");
  // Odd and IntradayOdd share the lino code "20", so sess alone tells them apart in the body: "1"
  // for Odd, "0" here.
  EXPECT_EQ(body["lino"], "20");
  // A value without a code goes out under its member name instead of failing, so an order has to
  // pass validate_order before it is written.
  EXPECT_EQ(body["losh"], "UnDefined");
}

TEST(StockOrder, TextForms) {
  OrderInput input{
      BSAction::Buy,    "2881",           "66",        2000, MarketType::Common, PriceType::Limit,
      TimeInForce::ROD, OrderType::Stock, std::nullopt};
  // The input prints under the name Order, as the converted order does; the field names tell them
  // apart, with symbol here and stock_no there.
  EXPECT_EQ(kavro::util::multi_line(input),
            "Order {\n"
            "    buy_sell: Buy,\n"
            "    symbol: \"2881\",\n"
            "    price: Some(\n"
            "        \"66\",\n"
            "    ),\n"
            "    quantity: 2000,\n"
            "    market_type: Common,\n"
            "    price_type: Limit,\n"
            "    time_in_force: ROD,\n"
            "    order_type: Stock,\n"
            "    user_def: None,\n"
            "}");
  // The same input after conversion: oxtp, sess and date now appear, the fields follow the
  // converted order's sequence, and optional values stay inline.
  EXPECT_EQ(kavro::util::single_line(order_into_request(input)),
            "Order { oxtp: NewOrder, market_type: Common, sess: None, date: None, buy_sell: Buy, stock_no: "
            "\"2881\", "
            "price_type: Limit, price: Some(\"66\"), quantity: 2000, time_in_force: ROD, order_type: Stock, "
            "user_def: None }");
}

}  // namespace

// Trailing-profit orders: the checks on the caller's order, the condition text (base price x100
// rounded half to even, the move x100, the direction), the order contents and the submission
// record byte for byte; then the submissions against the fake gateway process: the refusals in
// their order before anything is sent, the command frame, the service's verdicts.

#include <fake_gateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/trail_profit.h"
#include "kavro/models/auth/login_reply.h"
#include "kavro/models/contract/contract_order.h"
#include "kavro/models/contract/order_content.h"
#include "kavro/models/trail/trail_order.h"
#include "logged_in_sdk.h"
#include "test_accounts.h"
#include "util/dates.h"
#include "util/json.h"

namespace kavro {
namespace {

using namespace models::trail;
using models::auth::Account;
using models::auth::PersonalInfo;
using util::Json;
using namespace std::chrono_literals;

using testing::kFutoptAccount;
using testing::kStockAccount;

// Noon UTC keeps the calendar date the same at any offset from 12 hours behind up to just under 12
// ahead, so a test's "today" does not depend on the zone the date is read in.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(12);
}

// The expected records take ID and subscribeUser from ptid, and IPAddress from the part of lmor
// after its second double slash. Changing either value here means changing those literals too.
PersonalInfo user() {
  PersonalInfo info;
  info.ptid = "A123456789";
  info.lmor = "wss://gw//10.0.0.1";
  return info;
}

// The values are positional, so their order must follow the struct's fields. 5 is the percentage
// move, 2000 the quantity in shares (2 lots in the record) and the 1 after the price type is diff.
// kStockRecord spells out this order, so a new default here breaks it.
TrailOrder stock_trail(std::string price = "580.5") {
  return TrailOrder{"2330",
                    std::move(price),
                    Direction::Up,
                    5,
                    BSAction::Buy,
                    2000,
                    ConditionPriceType::Limit,
                    1,
                    TimeInForce::ROD,
                    ConditionOrderType::Stock};
}

// Here 3 is tick_num, 2 the lot count and 0 the diff. The expected texts turn TXFF6 into
// FITX202606, a full year from the symbol's single digit, which is why tests that spell that name
// out pin the clock first.
FutOptTrailOrder futopt_trail(std::string price = "20000") {
  return FutOptTrailOrder{"TXFF6",
                          std::move(price),
                          Direction::Down,
                          3,
                          BSAction::Sell,
                          2,
                          FutOptConditionPriceType::BidPrice,
                          0,
                          TimeInForce::IOC,
                          FutOptConditionOrderType::Close};
}

// Calling error() on an expected that holds a value is undefined, so an unexpected success becomes
// a marker text. The comparison then fails readably.
template <typename T>
std::string error_text(const std::expected<T, GeneralError>& r) {
  return r ? std::string("<success>") : r.error().display();
}

// The text, or the error's.
std::string text_or_error(const std::expected<std::string, GeneralError>& r) {
  // Folding both outcomes into one string lets a single EXPECT_EQ show the error message when a
  // text was expected, and the reverse.
  return r ? *r : r.error().display();
}

// The message echoes the input exactly as typed. Its wording mentions 2 places for both kinds of
// order, although futures/options prices with more places pass; it also serves for prices too
// large to multiply by 100.
std::string price_error(const std::string& price) {
  return "Price should be numbers with up to 2 decimal places, input is " + price;
}

// ---- without the gateway

TEST(TrailOrderCheck, FirstFailingRuleDecides) {
  // Each row changes an order that is otherwise valid, so the message can come from that change
  // alone. Rows with two faults show which rule is tested first.
  struct Case {
    const char* name;
    std::function<void(TrailOrder&)> stock;  // none: the futures/options row only
    std::function<void(FutOptTrailOrder&)> futopt;
    std::string stock_expected;  // "" passes
    std::string futopt_expected;
  };
  // Both lambdas copy p because they run long after this call has returned; a reference to the
  // parameter would dangle.
  auto both_price = [](std::string p) {
    return std::pair{std::function<void(TrailOrder&)>([p](TrailOrder& o) { o.price = p; }),
                     std::function<void(FutOptTrailOrder&)>([p](FutOptTrailOrder& o) { o.price = p; })};
  };
  std::vector<Case> cases;
  auto price_row = [&](const char* name, const char* price, bool stock_ok, bool futopt_ok) {
    auto [s, f] = both_price(price);
    cases.push_back({name, s, f, stock_ok ? "" : price_error(price), futopt_ok ? "" : price_error(price)});
  };
  price_row("two places", "10.55", true, true);
  // The limit on decimal places holds for stock orders only: 10.555 passes as a futures/options
  // price and is rounded later, when the condition text is written.
  price_row("three places", "10.555", false, true);
  // One digit on either side of the point is enough, so "1." and ".5" pass while a lone "." has
  // none and is refused.
  price_row("trailing point", "1.", true, true);
  price_row("leading point", ".5", true, true);
  price_row("empty", "", false, false);
  price_row("lone point", ".", false, false);
  price_row("two points", "1.2.3", false, false);
  price_row("thousands comma", "1,000", false, false);
  price_row("negative", "-5", false, false);
  price_row("exponent", "1e3", false, false);
  // Both faults are present and the price message is expected, so the price rule runs before the
  // side rule.
  cases.push_back({"price before side",
                   [](TrailOrder& o) {
                     o.price = "x";
                     o.buy_sell = BSAction::UnSupported;
                   },
                   [](FutOptTrailOrder& o) {
                     o.price = "x";
                     o.buy_sell = BSAction::UnSupported;
                   },
                   price_error("x"), price_error("x")});
  cases.push_back({"side", [](TrailOrder& o) { o.buy_sell = BSAction::UnDefined; },
                   [](FutOptTrailOrder& o) { o.buy_sell = BSAction::UnDefined; },
                   "No UnSupported or UnDefined type", "No UnSupported or UnDefined type"});
  // The two placeholder values are refused alike, and the message does not say whether the side or
  // the time in force was at fault.
  cases.push_back({"time in force", [](TrailOrder& o) { o.time_in_force = TimeInForce::UnSupported; },
                   [](FutOptTrailOrder& o) { o.time_in_force = TimeInForce::UnDefined; },
                   "No UnSupported or UnDefined type", "No UnSupported or UnDefined type"});
  // A stock order may name a price type the futures/options order may not.
  for (auto [name, stock_type, futopt_type] :
       {std::tuple{"limit up", ConditionPriceType::LimitUp, FutOptConditionPriceType::LimitUp},
        std::tuple{"limit down", ConditionPriceType::LimitDown, FutOptConditionPriceType::LimitDown},
        std::tuple{"market", ConditionPriceType::Market, FutOptConditionPriceType::Market}}) {
    // The lambdas run after this loop has ended, so each keeps its own copy of the price type.
    cases.push_back({name, [t = stock_type](TrailOrder& o) { o.price_type = t; },
                     [t = futopt_type](FutOptTrailOrder& o) { o.price_type = t; }, "",
                     "ConditionPriceType 錯誤"});
  }
  // For futures/options the price type is tested ahead of the side. A null function skips the
  // stock half of the row.
  cases.push_back({"price type before side", nullptr,
                   [](FutOptTrailOrder& o) {
                     o.price_type = FutOptConditionPriceType::Market;
                     o.buy_sell = BSAction::UnSupported;
                   },
                   "", "ConditionPriceType 錯誤"});
  // RangeMarket is accepted where plain Market is refused, so the rule cannot be written as "no
  // market orders".
  cases.push_back({"range market", nullptr,
                   [](FutOptTrailOrder& o) { o.price_type = FutOptConditionPriceType::RangeMarket; }, "",
                   ""});
  // The service takes whole lots: a remainder would be dropped.
  for (std::int64_t quantity : {1500, 999}) {
    // 1500 leaves a remainder of 500. 999 is positive but less than one lot, so it passes the
    // minimum of 1 and fails here instead.
    cases.push_back({"quantity", [quantity](TrailOrder& o) { o.quantity = quantity; }, nullptr,
                     "Quantity must be multiply of 1000, input is " + std::to_string(quantity), ""});
  }
  // 499,000 whole lots pass: the check sets no upper limit at this size.
  cases.push_back({"whole lots", [](TrailOrder& o) { o.quantity = 499000000; }, nullptr, "", ""});
  // Nothing to order, or a move or price offset the wrong way round.
  for (std::int64_t quantity : {0, -1000, -1500}) {
    // 0 and -1000 are multiples of 1000 and -1500 is not, yet all three get the minimum message.
    // The minimum is therefore tested before the whole-lot rule.
    const std::string expected = "Quantity must >= 1, input is " + std::to_string(quantity);
    cases.push_back({"no quantity", [quantity](TrailOrder& o) { o.quantity = quantity; },
                     [quantity](FutOptTrailOrder& o) { o.lot = quantity; }, expected, expected});
  }
  // The message names the field of the order's own kind. This check is what stops a negative move,
  // since the condition text functions write one without complaint.
  cases.push_back({"negative move", [](TrailOrder& o) { o.percentage = -1; },
                   [](FutOptTrailOrder& o) { o.tick_num = -1; },
                   "Parameter percentage error, please check document",
                   "Parameter tick_num error, please check document"});
  cases.push_back({"negative diff", [](TrailOrder& o) { o.diff = -1; },
                   [](FutOptTrailOrder& o) { o.diff = -1; }, "Parameter diff error, please check document",
                   "Parameter diff error, please check document"});
  // Zero is the lowest value allowed for the move and for diff, so both rules must test for below
  // zero and not for below one.
  cases.push_back({"zero move and diff",
                   [](TrailOrder& o) {
                     o.percentage = 0;
                     o.diff = 0;
                   },
                   [](FutOptTrailOrder& o) {
                     o.tick_num = 0;
                     o.diff = 0;
                   },
                   "", ""});
  // Quantity 0 would fail as well, but the side is tested first.
  cases.push_back({"side before quantity",
                   [](TrailOrder& o) {
                     o.buy_sell = BSAction::UnDefined;
                     o.quantity = 0;
                   },
                   [](FutOptTrailOrder& o) {
                     o.buy_sell = BSAction::UnDefined;
                     o.lot = 0;
                   },
                   "No UnSupported or UnDefined type", "No UnSupported or UnDefined type"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stock) {
      // A fresh order for each row keeps one row's change out of the next.
      auto order = stock_trail();
      c.stock(order);
      auto ok = trail_order_check(order);
      EXPECT_EQ(ok ? std::string() : ok.error().display(), c.stock_expected);
    }
    if (c.futopt) {
      auto order = futopt_trail();
      c.futopt(order);
      auto ok = futopt_trail_order_check(order);
      EXPECT_EQ(ok ? std::string() : ok.error().display(), c.futopt_expected);
    }
  }
}

TEST(TrailConditionText, BasePriceMoveAndDirection) {
  // The futures symbol carries one digit of the year, so the expected FITX202606 needs a fixed
  // date.
  util::ScopedClock clock(utc(2026, 3, 1));
  struct Case {
    const char* price;
    std::int32_t move;
    Direction direction;
    const char* stock;
    const char* futopt;
  };
  // The price is scaled first and rounded after: 10.555 gives 1055.5, which goes to the even 1056,
  // while 10.545 gives 1054.5 and stays at 1054. 10.5451 gives 1054.51, past the half, and goes up
  // to 1055. The move is multiplied by 100 in a type wider than its own 32 bits, or the last two
  // rows would wrap.
  const Case cases[] = {
      {"580.5", 5, Direction::Up, "A,2330,MP,58050?500,U", "B,FITX202606,MP,58050?500,UT"},
      // Half of a hundredth goes to the even neighbour.
      {"10.555", 3, Direction::Down, "A,2330,MP,1056?300,D", "B,FITX202606,MP,1056?300,DT"},
      {"10.545", 3, Direction::Down, "A,2330,MP,1054?300,D", "B,FITX202606,MP,1054?300,DT"},
      {"10.5451", 1, Direction::Up, "A,2330,MP,1055?100,U", "B,FITX202606,MP,1055?100,UT"},
      {"1.", 0, Direction::Up, "A,2330,MP,100?0,U", "B,FITX202606,MP,100?0,UT"},
      {".5", -2, Direction::Up, "A,2330,MP,50?-200,U", "B,FITX202606,MP,50?-200,UT"},
      // Not a number: 0 (the operation's check refuses it first).
      {"", 1, Direction::Up, "A,2330,MP,0?100,U", "B,FITX202606,MP,0?100,UT"},
      // A move whose hundredfold leaves 32 bits is written exactly.
      {"1", std::numeric_limits<std::int32_t>::max(), Direction::Up, "A,2330,MP,100?214748364700,U",
       "B,FITX202606,MP,100?214748364700,UT"},
      {"1", std::numeric_limits<std::int32_t>::min(), Direction::Down, "A,2330,MP,100?-214748364800,D",
       "B,FITX202606,MP,100?-214748364800,DT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price + std::string(" ") + std::to_string(c.move));
    auto stock = stock_trail(c.price);
    stock.percentage = c.move;
    stock.direction = c.direction;
    // The text functions are called without the order check, which is how the empty price and the
    // negative moves in the table get this far.
    EXPECT_EQ(text_or_error(trail_condition_text(stock)), c.stock);
    auto futopt = futopt_trail(c.price);
    futopt.tick_num = c.move;
    futopt.direction = c.direction;
    EXPECT_EQ(text_or_error(futopt_trail_condition_text(futopt)), c.futopt);
  }
  // An option symbol keeps its last 7 bytes after the product code.
  auto option = futopt_trail("55");
  // The product code TXO stays as it is, while TXF was rewritten to FITX above. The price 55
  // becomes 5500 and the default move of 3 becomes 300.
  option.symbol = "TXO20000F6";
  EXPECT_EQ(text_or_error(futopt_trail_condition_text(option)), "B,TXO20000F6,MP,5500?300,DT");

  // A separator would change the service's reading of the text; a price too large for the decimal
  // type has no hundredfold.
  auto comma = stock_trail();
  // Put into the text unchanged, this symbol would complete one condition at its semicolon and
  // begin a second, so the symbol is refused and not escaped.
  comma.symbol = "2330,MP,1?1,U;A";
  EXPECT_EQ(text_or_error(trail_condition_text(comma)), "Parameter symbol error, please check document");
  auto question = futopt_trail();
  // The question mark divides price from move in the text, so it counts as a separator just as the
  // comma does.
  question.symbol = "TXF?6";
  EXPECT_EQ(text_or_error(futopt_trail_condition_text(question)),
            "Parameter symbol error, please check document");
  // The first value is 2 to the power 96 and the second is half below it. Both fail at any move,
  // and the caller gets the ordinary price message.
  for (const std::string huge : {"79228162514264337593543950336", "79228162514264337593543950335.5"}) {
    EXPECT_EQ(text_or_error(futopt_trail_condition_text(futopt_trail(huge))), price_error(huge));
    EXPECT_EQ(text_or_error(trail_condition_text(stock_trail(huge))), price_error(huge));
  }
  // This price is small enough as a number, but its hundredfold is exactly the first value above,
  // so the multiplication has to be checked as well as the parsing.
  EXPECT_EQ(text_or_error(futopt_trail_condition_text(futopt_trail("792281625142643375935439503.36"))),
            price_error("792281625142643375935439503.36"));
}

// The stock record of stock_trail() from 2025/03/01 to 2025/05/30, stop sign Partial.
constexpr std::string_view kStockRecord =
    R"({"autoCancelMark":"","endDate":"2025/05/30","endTime":"","orderKindNo":"1308","orderLevel":"0",)"
    R"("sc1":"A,2330,MP,58050?500,U","si1":{"ID":"A123456789","IPAddress":"10.0.0.1","InputMark":"0",)"
    R"("acno":"26","amount":0,"buySell":"B","convertKind":"0","convertValue":0,"dayTradeID":null,"diff":1,)"
    R"("leadingCode":"01","marketType":"T","notify":"O","offsetType":"2","orderCond":" ","orderKind":"0",)"
    R"("price":0,"priceMark":"0","stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330",)"
    R"("unit":"6460"},"stDate":"2025/03/01","stopSign":"P","subscribeCh":"32802",)"
    R"("subscribeUser":"A123456789"})";

// The comparison is on text, so key order, spacing and the difference between an empty string, a
// single space and null all count. ROD, for one, is written as a space in orderCond.
TEST(TrailOrderRecords, StockRecordByteForByte) {
  auto body =
      build_trail_body("2025/03/01", "2025/05/30", StopSign::Partial, stock_trail(), user(), kStockAccount);
  // The assertion stops the test here, since reading *body when it holds an error would be
  // undefined.
  ASSERT_TRUE(body.has_value()) << body.error().display();
  EXPECT_EQ(models::contract::request_text(*body), kStockRecord);
}

// Compared with the stock record, openOffsetKind is added and orderKind is empty. The rewritten
// symbol must appear in both sc1 and ticketID. The price 10.555 shows that the rounding to 1056
// reaches the finished record.
TEST(TrailOrderRecords, FutOptRecordByteForByte) {
  util::ScopedClock clock(utc(2026, 3, 1));
  auto body = build_futopt_trail_body("2026/03/01", "2026/03/02", StopSign::UntilEnd, futopt_trail("10.555"),
                                      user(), kFutoptAccount);
  ASSERT_TRUE(body.has_value()) << body.error().display();
  EXPECT_EQ(
      models::contract::request_text(*body),
      R"({"autoCancelMark":"","endDate":"2026/03/02","endTime":"","orderKindNo":"2305","orderLevel":"0",)"
      R"("sc1":"B,FITX202606,MP,1056?300,DT","si1":{"ID":"A123456789","IPAddress":"10.0.0.1",)"
      R"("InputMark":"0","acno":"1234567","amount":0,"buySell":"S","convertKind":"0","convertValue":0,)"
      R"("dayTradeID":null,"diff":0,"leadingCode":"01","marketType":"F","notify":"O","offsetType":"2",)"
      R"("openOffsetKind":"1","orderCond":"2","orderKind":"","price":0,"priceMark":"2","stockNos":2,)"
      R"("stockNosLimit":0,"telNo":0,"ticketID":"FITX202606","unit":"6461"},"stDate":"2026/03/01",)"
      R"("stopSign":"N","subscribeCh":"32802","subscribeUser":"A123456789"})");
}

TEST(TrailOrderRecords, ContentFieldsByOrder) {
  struct Case {
    const char* name;
    std::function<void(TrailOrder&)> change;
    const char* key;
    // Because null means "absent" here, this table cannot expect a key that is present with a null
    // value, as dayTradeID is in the full records.
    Json expected;  // null: the key is left out
  };
  // The base order has diff 1, so its absence in the first row comes from the Market price type,
  // not from the value; the second row shows that 0 is still written. For the lots row, 499000
  // shares divided by 1000 give 499.
  const Case cases[] = {
      {"market leaves diff out", [](auto& o) { o.price_type = ConditionPriceType::Market; }, "diff", nullptr},
      {"diff 0 is sent", [](auto& o) { o.diff = 0; }, "diff", 0},
      {"reference price mark", [](auto& o) { o.price_type = ConditionPriceType::Reference; }, "priceMark",
       "7"},
      {"FOK", [](auto& o) { o.time_in_force = TimeInForce::FOK; }, "orderCond", "1"},
      {"sell", [](auto& o) { o.buy_sell = BSAction::Sell; }, "buySell", "S"},
      {"margin", [](auto& o) { o.order_type = ConditionOrderType::Margin; }, "orderKind", "1"},
      {"short", [](auto& o) { o.order_type = ConditionOrderType::Short; }, "orderKind", "2"},
      {"day trade", [](auto& o) { o.order_type = ConditionOrderType::DayTrade; }, "orderKind", "9"},
      {"lots", [](auto& o) { o.quantity = 499000; }, "stockNos", 499},
      {"no open/offset kind on stock", [](auto&) {}, "openOffsetKind", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = stock_trail();
    c.change(order);
    auto content = trail_order_content(order);
    ASSERT_TRUE(content.has_value());
    const Json written = util::write_record(*content);
    if (c.expected.is_null()) {
      EXPECT_FALSE(written.contains(c.key));
    } else {
      EXPECT_EQ(written[c.key], c.expected);
    }
  }
  // The byte-for-byte record covers Close and BidPrice; this covers New and RangeMarket, read from
  // the content struct before it is turned into JSON.
  auto opening = futopt_trail();
  opening.order_type = FutOptConditionOrderType::New;
  opening.price_type = FutOptConditionPriceType::RangeMarket;
  auto content = futopt_trail_order_content(opening);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->open_offset_kind, "0");
  EXPECT_EQ(content->price_mark, "8");
}

// ---- against the gateway

Json smart_reply(Json guid, const char* code = "0", const char* advisory = "") {
  // The GUID is passed as Json so that a test can send null. The defaults describe an accepted
  // order; a refusal is made by passing another replyCode together with its advisory text.
  return {{"status", Json::object()},
          {"body",
           {{"RESPONSE",
             {{"SmartOrderResponse", {{"GUID", guid}}},
              {"reply", {{"replyCode", code}, {"advisory", advisory}}}}}}}};
}

// A test queues the gateway's reply, submits through run_command as a caller's command would, then
// reads back the frames the gateway recorded.
class TrailSubmissionTest : public testing::PersonalLoginSdkTest {
 protected:
  kavro_sdk::StockTrailArgs stock_args() {
    // The start is in compact form and the end in slashed form, and the record carries both
    // slashed. 2025/05/30 is 90 days after 2025/03/01, the last end date accepted.
    return {kStockAccount, "20250301", "2025/05/30", StopSign::Partial, stock_trail()};
  }
  kavro_sdk::FutOptTrailArgs futopt_args() {
    // The two date forms are swapped here, and the order starts and ends on the same day, which is
    // allowed.
    return {kFutoptAccount, "2025/03/01", "20250301", StopSign::Full, futopt_trail()};
  }

  // Filtering by operation keeps frames of other kinds, such as those of the login, out of the
  // count.
  std::size_t sent() { return gw().frames({{"oprn", "AtxXBFTXORD"}}).size(); }

  auto submit_stock(kavro_sdk::StockTrailArgs args) {
    return run_command(kavro_sdk::kTrailProfitTag, &kavro_sdk::make_trail_profit_order, std::move(args));
  }
  auto submit_futopt(kavro_sdk::FutOptTrailArgs args) {
    return run_command(kavro_sdk::kTrailProfitTag, &kavro_sdk::make_futopt_trail_profit_order,
                       std::move(args));
  }

  // Today is fixed at the start date for the whole test. With the real date, the 90-day limit
  // would refuse these orders as time passed.
  util::ScopedClock clock_{utc(2025, 3, 1)};
};

TEST_F(TrailSubmissionTest, StockAndFutOptFrames) {
  gw().reply("AtxXBFTXORD", smart_reply("t-1"), 1);
  auto stock = submit_stock(stock_args());
  ASSERT_TRUE(stock.has_value()) << stock.error().display();
  EXPECT_EQ(stock->guid, "t-1");
  // An accepted reply may carry no GUID: null must give a success with an empty optional, not a
  // decoding error.
  gw().reply("AtxXBFTXORD", smart_reply(nullptr), 1);
  auto futopt = submit_futopt(futopt_args());
  ASSERT_TRUE(futopt.has_value()) << futopt.error().display();
  EXPECT_EQ(futopt->guid, std::nullopt);

  // The gateway is a separate process, so the frames are waited for, up to five seconds. The size
  // is asserted before they are indexed.
  auto frames = gw().wait_frames(2, 5s, {{"oprn", "AtxXBFTXORD"}});
  ASSERT_EQ(frames.size(), 2u);
  // The record alone is the request; no night-session code, no account part.
  std::string quoted;
  // The record travels as a JSON string inside JSON, so each quote gets a backslash. The record
  // holds no backslashes of its own, so nothing else needs escaping.
  for (char c : kStockRecord) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  // The request ID differs from call to call and is taken from the recorded frame; the rest is
  // literal. The stock frame has domn 1, the futures/options frame domn 2.
  EXPECT_EQ(frames[0].data, R"({"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":")" +
                                frames[0].request_id + R"("}{"_json":1,"domn":"1","request":")" + quoted +
                                R"(","sbdm":"0","webapi":"Subscribe"})");
  // Built by the same function under the same clock, so this proves that the record is sent
  // unchanged and that the compact end date was put into slashed form. The record's own bytes are
  // fixed by the earlier test.
  const auto futopt_body = build_futopt_trail_body("2025/03/01", "2025/03/01", StopSign::Full, futopt_trail(),
                                                   user(), kFutoptAccount);
  ASSERT_TRUE(futopt_body.has_value());
  EXPECT_EQ(frames[1].params.dump(), Json({{"_json", 1},
                                           {"domn", "2"},
                                           {"request", models::contract::request_text(*futopt_body)},
                                           {"sbdm", "0"},
                                           {"webapi", "Subscribe"}})
                                         .dump());
  // Both kinds run under one command tag, so two submissions must leave two lines with the same
  // prefix.
  std::size_t timed = 0;
  for (const auto& line : capture_.sink().lines()) {
    if (line.target == "client" && line.message.starts_with("[trail_profit_order]: ")) ++timed;
  }
  EXPECT_EQ(timed, 2u);
}

TEST_F(TrailSubmissionTest, RefusalsInOrderSendNothing) {
  // A null expected text means that kind is not refused by the row. It is then not submitted at
  // all, as it would send a frame and break the count.
  struct Case {
    const char* name;
    std::function<void(kavro_sdk::KavroSdk&, kavro_sdk::StockTrailArgs&, kavro_sdk::FutOptTrailArgs&)>
        prepare;
    const char* stock_expected;
    const char* futopt_expected;
  };
  using Sdk = kavro_sdk::KavroSdk;
  using S = kavro_sdk::StockTrailArgs;
  using F = kavro_sdk::FutOptTrailArgs;
  const Case cases[] = {
      // The order's kind decides the account type it needs, before the login is looked at.
      {"other kind's account, logged out",
       [](Sdk& sdk, S& s, F& f) {
         // Both the login and the account kind are wrong, and the account message must win.
         sdk.set_logged_in(false);
         s.account = kFutoptAccount;
         f.account = kStockAccount;
       },
       "帳號類別錯誤", "帳號類別錯誤"},
      {"logged out", [](Sdk& sdk, S&, F&) { sdk.set_logged_in(false); }, "Not Login Error",
       "Not Login Error"},
      {"not a logged-in account",
       [](Sdk&, S& s, F& f) {
         // The account type is still right and only the number is unknown, yet the message is the
         // same as for a wrong type.
         s.account.account = "99";
         f.account.account = "99";
       },
       "帳號類別錯誤", "帳號類別錯誤"},
      // The permission is the order kind's.
      {"stock trading only",
       [](Sdk& sdk, S&, F&) {
         sdk.set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading});
       },
       nullptr, "此 API KEY 未授權該功能"},
      {"futures trading only",
       [](Sdk& sdk, S&, F&) {
         sdk.set_permissions(models::auth::PermissionSet{PermissionModule::FutoptTrading});
       },
       "此 API KEY 未授權該功能", nullptr},
      {"order before dates",
       [](Sdk&, S& s, F& f) {
         // The end date is bad too, so an order message here shows that the order check comes
         // before the date check.
         s.trail_order.quantity = 1500;
         f.trail_order.price_type = FutOptConditionPriceType::LimitDown;
         s.end_date = f.end_date = "x";
       },
       "Quantity must be multiply of 1000, input is 1500", "ConditionPriceType 錯誤"},
      {"start date form", [](Sdk&, S& s, F& f) { s.start_date = f.start_date = "2025-3-1"; }, "日期格式錯誤",
       "日期格式錯誤"},
      {"end date form", [](Sdk&, S& s, F& f) { s.end_date = f.end_date = "2025/3/1x"; }, "日期格式錯誤",
       "日期格式錯誤"},
      {"91 days", [](Sdk&, S& s, F& f) { s.end_date = f.end_date = "20250531"; },
       "Conditional orders only support 90-day validity period.",
       "Conditional orders only support 90-day validity period."},
      {"yesterday", [](Sdk&, S& s, F& f) { s.end_date = f.end_date = "2025/02/28"; },
       "Conditional orders only support 90-day validity period.",
       "Conditional orders only support 90-day validity period."},
      {"separator in symbol",
       [](Sdk&, S& s, F& f) {
         s.trail_order.symbol = "2330;A";
         f.trail_order.symbol = "TXF,F6";
       },
       "Parameter symbol error, please check document", "Parameter symbol error, please check document"},
      {"no login record",
       [](Sdk& sdk, S&, F&) {
         // The flag is set after the record is cleared, leaving a client that counts as logged in
         // but has no user data to build the record from. The flag alone must not be enough.
         sdk.clear_login();
         sdk.set_logged_in(true);
       },
       "Not Login Error", "Not Login Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows log the client out, narrow its permissions or drop its login record, so without this a
    // later row would fail for an earlier row's reason.
    restore_login();
    auto stock = stock_args();
    auto futopt = futopt_args();
    c.prepare(*sdk_, stock, futopt);
    // Comparing with a count taken in the same row keeps one row's stray frame from failing the
    // rows after it.
    const auto before = sent();
    if (c.stock_expected) {
      EXPECT_EQ(error_text(submit_stock(stock)), c.stock_expected);
    }
    if (c.futopt_expected) {
      EXPECT_EQ(error_text(submit_futopt(futopt)), c.futopt_expected);
    }
    EXPECT_EQ(sent(), before);
  }
}

TEST_F(TrailSubmissionTest, ServiceVerdicts) {
  // The code "00" counts as a refusal, not as another spelling of "0", and the advisory becomes
  // the error text.
  gw().reply("AtxXBFTXORD", smart_reply("x", "00", "價格超出範圍"), 1);
  EXPECT_EQ(error_text(submit_stock(stock_args())), "價格超出範圍");
  // A missing verdict must not pass for acceptance: the null reply fails to decode and that
  // message reaches the caller.
  gw().reply("AtxXBFTXORD", {{"status", Json::object()}, {"body", {{"RESPONSE", {{"reply", nullptr}}}}}}, 1);
  EXPECT_EQ(error_text(submit_futopt(futopt_args())), "invalid type: null, expected struct Reply");
  // The SDK stays usable after both.
  auto again = submit_stock(stock_args());
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_TRUE(again->guid.has_value());
}

}  // namespace
}  // namespace kavro

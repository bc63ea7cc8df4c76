// The futures/options order input and the single futures/options order operations: the checks,
// the symbol splits and product look-ups, the user_def rules, the frames they send (byte for
// byte), the modification builders and checks, and the log lines.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/frame.h"
#include "kavro/models/futopt/futopt_symbol.h"
#include "logging/log.h"
#include "sdk_rigs.h"
#include "util/channel.h"
#include "util/dates.h"
#include "util/utf8.h"

namespace kavro::kavro_sdk::futopt {
namespace {

using models::auth::Account;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderResult;
using namespace std::chrono;

// The branch and account numbers come back as "comp" and "sett" in the expected frames, so
// changing them here means changing those texts too.
const Account kAccount{"6460", "7654321", "futopt", "Tester"};
// The request id 7 is the one params_of hands to frame_text. This text has to equal the start of a
// frame byte for byte, because params_of cuts it off by its length.
constexpr std::string_view kHeader = R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"7"})";

// Noon of 10 March 2025 (a Monday), local time: year digits 5 and 6 are valid, March's
// Wednesdays are the 5th, 12th, 19th and 26th.
struct FixedToday {
  // Subtracting the local epoch leaves a plain count of days, which is added to the system epoch
  // with 12 hours. No time zone table is consulted. A test holds this struct as a local before it
  // builds or splits anything, since the year digit and the week letter of a symbol are read
  // against the current date.
  util::ScopedClock clock{local_days{2025y / March / 10} - local_days{} + sys_days{} + 12h};
};

FutOptOrder order(FutOptMarketType market, std::string symbol, std::optional<std::string> price = "20000",
                  FutOptPriceType price_type = FutOptPriceType::Limit) {
  // The two nullopt arguments before the lot are the second leg's symbol and side, and the last
  // one is the user_def. Tests that need a spread or a user_def set those members afterwards.
  return models::futopt::new_futopt_order(market, price_type, TimeInForce::ROD, FutOptOrderType::Auto,
                                          BSAction::Buy, std::move(symbol), std::nullopt, std::nullopt, 1,
                                          std::move(price), std::nullopt);
}

using Rig = kavro::testing::FutOptOrderContextRig;
using kavro::testing::working_futopt_order;

// Turns a built command or its refusal into one comparable string, so a refused order shows up in
// a golden comparison as "error: ..." instead of stopping the test. The header is checked here
// once and removed, which leaves the JSON parameters alone for the expected texts.
template <typename Command>
std::string params_of(const std::expected<Command, GeneralError>& command) {
  if (!command) return "error: " + command.error().display();
  const std::string frame =
      methods::frame_text(methods::prepare_request(methods::kOrderCommand, *command, nullptr), "7");
  EXPECT_TRUE(frame.starts_with(kHeader)) << frame;
  return frame.substr(kHeader.size());
}

// Lets one expected string per case cover both outcomes of a validation: "ok" for success, or the
// exact text of the error.
std::string shown(const std::expected<void, GeneralError>& result) {
  return result ? "ok" : result.error().display();
}

TEST(FutOptOrder, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    // Applied to a fresh, valid limit order of one lot, so a case states just what it breaks.
    std::function<void(FutOptOrder&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"limit order", [](FutOptOrder&) {}, "ok"},
      {"empty symbol wins over a zero lot",
       [](FutOptOrder& o) {
         // Both members are wrong at once. The expected text names the symbol, which fixes the
         // order of the checks: symbol first, then lot.
         o.symbol.clear();
         o.lot = 0;
       },
       "Symbol should not be null and empty. Please recheck the symbol input."},
      {"zero lot", [](FutOptOrder& o) { o.lot = 0; }, "Quantity must >= 1, input is 0"},
      {"no lot passes", [](FutOptOrder& o) { o.lot.reset(); }, "ok"},
      {"market with a price", [](FutOptOrder& o) { o.price_type = FutOptPriceType::Market; },
       "Price should be empty"},
      {"market without a price",
       [](FutOptOrder& o) {
         // RangeMarket follows the same price rule as Market: the default price has to be removed
         // first, or the check answers "Price should be empty".
         o.price_type = FutOptPriceType::RangeMarket;
         o.price.reset();
       },
       "ok"},
      {"limit without a price", [](FutOptOrder& o) { o.price.reset(); }, "Must Provide Price"},
      {"leading point", [](FutOptOrder& o) { o.price = ".5"; }, "ok"},
      {"trailing point", [](FutOptOrder& o) { o.price = "5."; }, "ok"},
      {"negative", [](FutOptOrder& o) { o.price = "-0.5"; }, "ok"},
      {"thousands comma", [](FutOptOrder& o) { o.price = "20,000"; },
       "Price should be numbers with up to 2 decimal places, input is 20,000"},
      {"exponent", [](FutOptOrder& o) { o.price = "2e4"; },
       "Price should be numbers with up to 2 decimal places, input is 2e4"},
      {"two points", [](FutOptOrder& o) { o.price = "1.2.3"; },
       "Price should be numbers with up to 2 decimal places, input is 1.2.3"},
      {"two minus signs", [](FutOptOrder& o) { o.price = "--1"; },
       "Price should be numbers with up to 2 decimal places, input is --1"},
      {"minus inside", [](FutOptOrder& o) { o.price = "1-2"; },
       "Price should be numbers with up to 2 decimal places, input is 1-2"},
      {"lone minus", [](FutOptOrder& o) { o.price = "-"; },
       "Price should be numbers with up to 2 decimal places, input is -"},
      {"fallback members pass",
       [](FutOptOrder& o) {
         // The values that stand for an unknown market or order type are not refused by this
         // validation. Their effect is seen later, as in the UnDefined case of GoldenFrames.
         o.market_type = FutOptMarketType::UnDefined;
         o.order_type = FutOptOrderType::UnSupported;
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built again for each case, so one case's change cannot reach the next.
    FutOptOrder o = order(FutOptMarketType::Future, "TXFC5");
    c.change(o);
    EXPECT_EQ(shown(models::futopt::validate_futopt_order(o)), c.expected);
  }
}

TEST(FutOptOrder, SymbolSplits) {
  // Fixes the date the splits depend on. With 2025 as the current year, the digit 5 gives 2025 and
  // 6 gives 2026, while 4 is refused.
  FixedToday today;
  struct Case {
    const char* symbol;
    bool option;
    std::string expected;  // product/expiry[/strike/side], or the error's text
  };
  // Futures: the last character is the year digit, the one before it the month letter, the rest
  // the product, so "TXFC5" is TXF, C for March, 2025. Options: three bytes of product, five of
  // strike, a month letter, then a year digit or week letter. Puts count their months from M, so O
  // is March and X December. A sign may take one strike place: "-1800" gives -1800. K and L name
  // the first and second Wednesday; N asks for a fifth, which March 2025 lacks.
  const std::vector<Case> cases = {
      {"TXFC5", false, "TXF/202503"},
      {"MXFL6", false, "MXF/202612"},
      {"T", false, "Symbol length is not long enough"},
      {"TXFC4", false, "Year value error, input is 4"},
      {"TXFM5", false, "Symbol month part error"},
      {"TXO18000C5", true, "TXO/202503/18000/Call"},
      {"TXO18000O5", true, "TXO/202503/18000/Put"},
      {"TXO+1800X6", true, "TXO/202612/1800/Put"},
      {"TXO-1800A5", true, "TXO/202501/-1800/Call"},
      {"TXO18000CL", true, "TXO/250312/18000/Call"},  // second Wednesday of March
      {"TXO18000AK", true, "TXO/260107/18000/Call"},  // January has passed: next year's
      {"TXO18000CN", true, "Week code error, input is Week 5 exceeds month 3"},
      {"TXO18000CZ", true, "Week code error, input is Z"},
      {"TXO18A00C5", true, "invalid digit found in string"},
      {"TXO+-800C5", true, "invalid digit found in string"},
      {"TXO18000Y5", true, "Symbol month part error"},
      {"XO18000C5", true, "Symbol length is not long enough"},
      // Futures symbols are read by characters: errors carry whole characters, never cut ones.
      {"台", false, "Symbol length is not long enough"},
      {"TX台", false, "Year value error, input is 台"},
      {"ＴＸＦＣ５", false, "Year value error, input is ５"},
      {"台C5", false, "台/202503"},
      {"TXF台5", false, "Symbol month part error"},
      // Option symbols are cut by bytes; a character across a cut is refused, never split into
      // an error text.
      {"TXO18000C台", true, "Symbol month part error"},
      {"TXO1800台C5", true, "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    std::string got;
    // The two splitters differ in how they cut the text, so the flag picks the function and the
    // expected string has two or four parts.
    if (c.option) {
      auto split = models::futopt::split_option_symbol(c.symbol);
      got = split ? split->product + "/" + split->expiry + "/" + std::to_string(split->strike) +
                        (split->put ? "/Put" : "/Call")
                  : split.error().display();
    } else {
      auto split = models::futopt::split_futopt_symbol_month(c.symbol);
      got = split ? split->product + "/" + split->expiry : split.error().display();
    }
    EXPECT_EQ(got, c.expected);
    // Run on error texts as well: an error quoting part of a multi-byte character would fail here
    // even if the comparison above were relaxed.
    EXPECT_TRUE(util::is_valid_utf8(got)) << got;
  }
}

TEST(FutOptOrderOps, GoldenFrames) {
  FixedToday today;
  Rig rig;
  const auto& ctx = rig.context;
  // Two option legs on different products. Each strike is scaled by its own product's multiplier:
  // code 18000 is sent as "18000" for TXO, and code 00650 as "6.5" for TEO. The first leg is a
  // call and the second a put, seen as "capu" 1 and "secp" 2.
  FutOptOrder spread = order(FutOptMarketType::Option, "TXO18000C5", "12.5");
  spread.symbol2 = "TEO00650O5";
  spread.buy_sell2 = BSAction::Sell;
  // Letters and digits within the length limit, so this user_def is sent unchanged as "clor" and
  // raises no event. The empty event list at the end of the test relies on that.
  spread.user_def = "ab1";
  FutOptOrder futures_spread =
      order(FutOptMarketType::FutureNight, "TXFC5", std::nullopt, FutOptPriceType::Market);
  // The second side is left unset on purpose: the expected frame then has "seed" and "sesy" for
  // the second leg but no "sels" key.
  futures_spread.symbol2 = "MXFD5";
  // Together with the missing market price this shows that an absent lot and price are sent as
  // null ("txsh", "txpr"), whereas an absent user_def leaves its key out.
  futures_spread.lot.reset();
  // Dereferencing is fine for these inputs because the builder fails just when the order has no
  // price type, as the end of RefusalsSendNothing shows. Passing no type keeps the order's own.
  FutOptModifyPrice price =
      *models::futopt::make_futopt_modify_price_from_result(working_futopt_order(), "20100", {});
  // No price is given, so the frame carries the new price type in "ttpt" and has no "ttra" key.
  FutOptModifyPrice range = *models::futopt::make_futopt_modify_price_from_result(
      working_futopt_order(), std::nullopt, FutOptPriceType::RangeMarket);
  FutOptOrderResult without_order_no = working_futopt_order();
  // A cancel still goes through without the order number. It then sends "comm" as an empty string
  // and relies on "txse" to name the order.
  without_order_no.order_no.reset();
  struct Case {
    const char* name;
    std::string params;
    std::string expected;
  };
  // The frames are built while this list is initialised, all from the one rig, and compared
  // afterwards. Expected keys are in sorted order. The last argument of a builder adds "_asyn":2
  // when true and nothing when false. Symbols given by the user are looked up (TXF becomes FITX),
  // while modifications and cancels send the working order's symbol as it stands.
  const std::vector<Case> cases = {
      {"place futures",
       params_of(make_place_futopt_order(ctx, kAccount, order(FutOptMarketType::Future, "TXFC5"), false)),
       R"({"_json":1,"_oxtp":"0","clerk":"32800","comp":"6460","domn":"2","exdt":"202503","lino":"1","losh":"1",)"
       R"("mark":"TAIMEX","sbdm":"0","sett":"7654321","symb":"FITX","txcn":"0","txpr":"20000","txpt":"0","txsh":1,)"
       R"("txtr":"6"})"},
      {"place option spread, unblocked", params_of(make_place_futopt_order(ctx, kAccount, spread, true)),
       R"({"_asyn":2,"_json":1,"_oxtp":"0","capu":"1","clerk":"32800","clor":"ab1","comp":"6460","domn":"2",)"
       R"("exdt":"202503","lino":"2","losh":"1","mark":"TAIMEX","sbdm":"0","secp":"2","seed":"202503",)"
       R"("sels":"2","sesp":"6.5","sesy":"TEO","sett":"7654321","stpr":"18000","symb":"TXO","txcn":"0",)"
       R"("txpr":"12.5","txpt":"0","txsh":1,"txtr":"6"})"},
      {"place night futures spread at market without a lot",
       params_of(make_place_futopt_order(ctx, kAccount, futures_spread, false)),
       R"({"_json":1,"_oxtp":"0","clerk":"32800","comp":"6460","domn":"2","exdt":"202503","lino":"31",)"
       R"("losh":"1","mark":"TAIMEX","sbdm":"0","seed":"202504","sesy":"FIMTX","sett":"7654321","symb":"FITX",)"
       R"("txcn":"0","txpr":null,"txpt":"10","txsh":null,"txtr":"6"})"},
      {"place UnDefined: no split, no look-up",
       params_of(make_place_futopt_order(ctx, kAccount, order(FutOptMarketType::UnDefined, "ABC"), false)),
       R"({"_json":1,"_oxtp":"0","clerk":"32800","comp":"6460","domn":"2","exdt":"","lino":"UnDefined",)"
       R"("losh":"1","mark":"TAIMEX","sbdm":"0","sett":"7654321","symb":"ABC","txcn":"0","txpr":"20000",)"
       R"("txpt":"0","txsh":1,"txtr":"6"})"},
      {"modify price", params_of(make_modify_price(ctx, kAccount, price, false)),
       R"({"_json":1,"_oxtp":"15","asty":"1","clerk":"32800","comm":"C0001","comp":"6460","date":"2025/03/10",)"
       R"("domn":"2","sbdm":"0","sett":"7654321","symb":"FITX","ttpt":"0","ttra":"20100","txse":"00000000007"})"},
      {"modify to range market", params_of(make_modify_price(ctx, kAccount, range, true)),
       R"({"_asyn":2,"_json":1,"_oxtp":"15","asty":"1","clerk":"32800","comm":"C0001","comp":"6460",)"
       R"("date":"2025/03/10","domn":"2","sbdm":"0","sett":"7654321","symb":"FITX","ttpt":"15",)"
       R"("txse":"00000000007"})"},
      {"modify lot to 0",
       params_of(make_modify_lot(
           ctx, kAccount, *models::futopt::make_futopt_modify_lot_from_result(working_futopt_order(), 0),
           false)),
       R"({"_json":1,"_oxtp":"20","asty":"1","clerk":"32800","comm":"C0001","comp":"6460","date":"2025/03/10",)"
       R"("domn":"2","sbdm":"0","sett":"7654321","symb":"FITX","ttva":0,"txse":"00000000007"})"},
      {"cancel without order number", params_of(make_cancel_order(ctx, kAccount, without_order_no, false)),
       R"({"_json":1,"_oxtp":"30","clerk":"32800","comm":"","comp":"6460","date":"2025/03/10","domn":"2",)"
       R"("sbdm":"0","sett":"7654321","symb":"FITX","txse":"00000000007"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole text, so key order, null against a missing key, and number against string
    // all count: "txsh":1 is a number but "txpr":"20000" is a string.
    EXPECT_EQ(c.params, c.expected);
  }
  // Checked after the eight builds, so an event raised by a single one of them fails the test.
  EXPECT_EQ(rig.drained(), std::vector<SdkEvent>{});
}

TEST(FutOptOrderOps, RefusalsSendNothing) {
  FixedToday today;
  FutOptOrderResult no_symbol = working_futopt_order();
  // Cancelling needs the symbol, so an order result without one is refused before a frame is made.
  no_symbol.symbol.reset();
  FutOptOrderResult market = working_futopt_order();
  market.price_type = FutOptPriceType::Market;
  // The builder itself accepts these combinations, so it can be dereferenced. The refusals come
  // from the check that make_modify_price runs on the result.
  auto modify = [](FutOptOrderResult result, std::optional<std::string> price,
                   std::optional<FutOptPriceType> type) {
    return *models::futopt::make_futopt_modify_price_from_result(result, std::move(price), type);
  };
  struct Case {
    const char* name;
    // Receives the rig instead of capturing one, which lets a case spoil the account check or the
    // maps for itself alone.
    std::function<std::string(Rig&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"account refused first",
       [](Rig& r) {
         // The order's symbol is empty too. Since the account error is the one returned, the
         // account is checked before the order.
         r.refusal = GeneralError(KavroError(KavroError::AccountTypeError{}));
         return params_of(
             make_place_futopt_order(r.context, kAccount, order(FutOptMarketType::Future, ""), false));
       },
       "error: 帳號類別錯誤"},
      {"futures product not in the map",
       [](Rig& r) {
         // "ZZFC5" splits without error into ZZF and 202503, so the failure comes from the product
         // look-up.
         return params_of(
             make_place_futopt_order(r.context, kAccount, order(FutOptMarketType::Future, "ZZFC5"), false));
       },
       "error: Symbol Name error"},
      {"second leg not in the map",
       [](Rig& r) {
         // The first leg is a known product, which shows that the second leg gets its own look-up
         // and can refuse the whole order.
         FutOptOrder o = order(FutOptMarketType::Option, "TXO18000C5");
         o.symbol2 = "ZZO18000C5";
         return params_of(make_place_futopt_order(r.context, kAccount, o, false));
       },
       "error: Symbol Name error"},
      {"maps not loaded",
       [](Rig& r) {
         // Emptying the multiplier map is enough to refuse an option order: its strike cannot be
         // worked out without an entry, and no default multiplier is used in its place.
         kavro_sdk::OptionMultiplierBySymbol::Entries none;
         r.context.maps.option_multiplier_by_symbol->swap_entries(none);
         return params_of(make_place_futopt_order(r.context, kAccount,
                                                  order(FutOptMarketType::OptionNight, "TXO18000C5"), false));
       },
       "error: Symbol Name error"},
      // A multiplier that gives no finite strike must never put "inf" or "nan" into a signed order.
      {"option product with a multiplier of 0",
       [](Rig& r) {
         // 18000 times 10 over 0 has no finite value, so the product is treated like an unknown
         // one.
         return params_of(make_place_futopt_order(r.context, kAccount,
                                                  order(FutOptMarketType::Option, "TZO18000C5"), false));
       },
       "error: Symbol Name error"},
      {"split failure is an OtherError with its text",
       [](Rig& r) {
         // In 2025 the digit 9 is neither this year nor the next. The split's own text reaches the
         // caller unchanged.
         return params_of(
             make_place_futopt_order(r.context, kAccount, order(FutOptMarketType::Future, "TXFC9"), false));
       },
       "error: Year value error, input is 9"},
      {"cancel without symbol",
       [no_symbol](Rig& r) { return params_of(make_cancel_order(r.context, kAccount, no_symbol, false)); },
       "error: 此單無法進行刪改，請使用委託查詢此單狀態"},
      {"modify price: nothing to change",
       [&](Rig& r) {
         // Neither a price nor a type was asked for. Though the builder can fill the type in from
         // the order, the modification is still refused as empty.
         return params_of(
             make_modify_price(r.context, kAccount, modify(working_futopt_order(), {}, {}), false));
       },
       "error: Not enough parameter to modify price"},
      {"modify price: limit without price",
       [&](Rig& r) {
         return params_of(make_modify_price(
             r.context, kAccount, modify(working_futopt_order(), {}, FutOptPriceType::Limit), false));
       },
       "error: Must Provide Price"},
      {"modify price: to market",
       [&](Rig& r) {
         return params_of(make_modify_price(
             r.context, kAccount, modify(working_futopt_order(), {}, FutOptPriceType::Market), false));
       },
       "error: MarketPrice cannot change from others"},
      {"modify price: price with another type",
       [&](Rig& r) {
         // The price itself is a valid number. It is refused because of the type: Reference, like
         // the market types, takes no price.
         return params_of(make_modify_price(
             r.context, kAccount, modify(working_futopt_order(), "1", FutOptPriceType::Reference), false));
       },
       "error: Price should be empty"},
      {"modify price: market order to a limit price",
       [&](Rig& r) {
         // No type is passed, yet the change is refused because the working order is a market
         // order. The untyped check near the end of this test shows that the refusal depends on
         // the new price type being set.
         return params_of(make_modify_price(r.context, kAccount, modify(market, "100", {}), false));
       },
       "error: MarketPrice cannot change to others"},
      {"modify price: not a number",
       [&](Rig& r) {
         return params_of(
             make_modify_price(r.context, kAccount, modify(working_futopt_order(), "1e", {}), false));
       },
       "error: Price should be numbers with up to 2 decimal places, input is 1e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case, because some cases set a refusal or empty a map.
    Rig rig;
    EXPECT_EQ(c.run(rig), c.expected);
  }
  // A new price is a plain signed decimal in every locale: no exponent, no infinity or NaN, also
  // when the modification's price type was cleared.
  struct PriceText {
    const char* text;
    bool accepted;
  };
  // Accepted texts may start with one sign and may lack digits on one side of the point, such as
  // "-.5" and "+2.". The empty text counts as a price that was given, not as an absent one, so it
  // is refused as not a number.
  const PriceText texts[] = {{"-.5", true},  {"+2.", true},        {"20100", true},  {"0.25", true},
                             {"1e3", false}, {"1E3", false},       {"INF", false},   {"inf", false},
                             {"nan", false}, {"-infinity", false}, {"0x1p3", false}, {" 1", false},
                             {"1,5", false}, {"+-1", false},       {"", false}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    const std::string refused =
        std::string("Price should be numbers with up to 2 decimal places, input is ") + t.text;
    EXPECT_EQ(shown(models::futopt::validate_futopt_modify_price(modify(working_futopt_order(), t.text, {}))),
              t.accepted ? "ok" : refused);
    // Without a new price type the rule about market orders no longer applies, but the number
    // check must still run. Hence the same texts give the same answers even though the working
    // order is a market order.
    FutOptModifyPrice untyped = modify(market, t.text, {});
    untyped.new_price_type.reset();
    EXPECT_EQ(shown(models::futopt::validate_futopt_modify_price(untyped)), t.accepted ? "ok" : refused);
  }
  FutOptOrderResult no_price_type = working_futopt_order();
  no_price_type.price_type.reset();
  // A price change is built from the order's current price type, so a result without one gives no
  // modification. A lot change does not need it, as the next line shows.
  EXPECT_FALSE(models::futopt::make_futopt_modify_price_from_result(no_price_type, "1", {}));
  EXPECT_TRUE(models::futopt::make_futopt_modify_lot_from_result(no_price_type, 1));
}

TEST(FutOptOrderOps, UserDefRulesWithTheirEvents) {
  FixedToday today;
  Rig rig;
  log::ScopedCapture capture;
  FutOptOrder bad = order(FutOptMarketType::Future, "TXFC5");
  bad.user_def = "a_b";
  // The lot is wrong as well as the user_def. The order is refused for its lot, but the user_def
  // event below still arrives, so the user_def is examined before the order is validated.
  bad.lot = 0;
  auto refused = make_place_futopt_order(rig.context, kAccount, bad, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Quantity must >= 1, input is 0");
  // The event carries just the offending characters, "_" out of "a_b", while the event for a text
  // that is too long carries the whole text.
  EXPECT_EQ(rig.drained(), std::vector{SdkEvent::user_def_invalid("_")});
  EXPECT_TRUE(
      capture.sink().contains("[place_futopt_order] user_def contains invalid characters: '_'", "client"));

  struct Case {
    std::string given;
    std::optional<std::string> sent;
    std::vector<SdkEvent> events;
  };
  // The limit is ten characters: twelve are cut to the first ten with an event, exactly ten pass
  // silently. An empty text is sent as empty, not dropped. A text with invalid characters is
  // dropped entirely, and the order is still made without it.
  const std::vector<Case> cases = {
      {"abcdefghijkl", "abcdefghij", {SdkEvent::user_def_too_long("abcdefghijkl")}},
      {"abcdefghij", "abcdefghij", {}},
      {"", "", {}},
      {"台指", std::nullopt, {SdkEvent::user_def_invalid("台指")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    FutOptOrder o = order(FutOptMarketType::Future, "TXFC5");
    o.user_def = c.given;
    auto command = make_place_futopt_order(rig.context, kAccount, o, false);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->data.user_def, c.sent);
    // The cases share one rig, so reading the events here also has to empty them; otherwise the
    // second case would see the first one's event.
    EXPECT_EQ(rig.drained(), c.events);
  }
}

TEST(FutOptOrderOps, LogLines) {
  FixedToday today;
  Rig rig;
  log::ScopedCapture capture;
  // order() passes no date, so the "20250310" expected in the first line comes from the fixed
  // clock.
  FutOptOrder o = order(FutOptMarketType::Future, "TXFC5");
  (void)make_place_futopt_order(rig.context, kAccount, o, true);
  auto price =
      models::futopt::make_futopt_modify_price_from_result(working_futopt_order(), "10", std::nullopt);
  (void)make_modify_price(rig.context, kAccount, *price, false);
  auto lot = models::futopt::make_futopt_modify_lot_from_result(working_futopt_order(), 2);
  (void)make_modify_lot(rig.context, kAccount, *lot, false);
  (void)make_cancel_order(rig.context, kAccount, working_futopt_order(), true);
  std::vector<std::string> info;
  for (const auto& line : capture.sink().lines()) {
    // The capture may hold lines of other targets and levels. Just the client's Info lines are
    // counted, one per operation, in the order of the calls above.
    if (line.target == "client" && line.level == log::Level::Info) info.push_back(line.message);
  }
  // Has to be an ASSERT: the indexes below would run past the end if a line were missing.
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(
      info[0],
      R"([place_futopt_order] account=Account { branch_no: "6460", account: "7654321", account_type: "futopt", )"
      R"(name: "Tester" },order=FutOptOrder { oxtp: NewOrder, market_type: Future, date: "20250310", )"
      R"(buy_sell: Buy, symbol: "TXFC5", market: "TAIMEX", price_type: Limit, price: "20000", lot: 1, )"
      R"(time_in_force: ROD, order_type: Auto, symbol2: None, buy_sell2: None, user_def: None }, is_async=true)");
  // No type was passed to the builder, yet the line shows Some(Limit), the type taken from the
  // working order. The texts are exact down to the spacing: there is no space before is_async
  // here, but there is one in the lot line.
  EXPECT_EQ(
      info[1],
      R"([modify_price] order=FutOptModifyPrice { txse: "00000000007", order_no: "C0001", date: "2025/03/10", )"
      R"(asty: "1", market_type: Future, price_type: Limit, stock_no: "FITX", new_price: Some("10"), )"
      R"(new_price_type: Some(Limit) },is_async=false)");
  EXPECT_EQ(
      info[2],
      R"([modify_lot] order=FutOptModifyLot { txse: "00000000007", order_no: "C0001", date: "2025/03/10", )"
      R"(asty: "1", market_type: Future, symbol: "FITX", new_quantity: 2 }, is_async=false)");
  // Just the start and the end are compared, so the many fields of an order result in between can
  // change without touching this test.
  EXPECT_TRUE(info[3].starts_with(
      R"([cancel_order] order=FutOptOrderResult { function_type: None, date: "2025/03/10", )"))
      << info[3];
  EXPECT_TRUE(info[3].ends_with(", is_async=true")) << info[3];
}

TEST(FutOptOrderOps, NoConnectorIsAClosedConnection) {
  FixedToday today;
  Rig rig;
  auto made = make_place_futopt_order(rig.context, kAccount, order(FutOptMarketType::Future, "TXFC5"), false);
  // Building the command needs no connection and must succeed, which leaves the sending step as
  // the one that fails. It also guards the move out of the result below.
  ASSERT_TRUE(made) << made.error().display();
  auto command = signed_command(methods::kOrderCommand, std::move(*made),
                                &models::futopt::futopt_order_result_from_reply);
  // The rig has no connector, so the call is refused with the same text that a dropped connection
  // gives.
  auto sent = sign_and_start_call(rig.context, command.sign);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "Unable to make method calls because underlying connection is closed");
}

}  // namespace
}  // namespace kavro::kavro_sdk::futopt

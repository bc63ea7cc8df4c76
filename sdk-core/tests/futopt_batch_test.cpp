// The futures/options batch operations: the order of their checks (per-order rules and events, the
// hard check, the length), the frames the commands send (byte for byte), the keys of each body, and
// the batch list and detail queries against the fake gateway process.
#include <fake_gateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/futopt/futopt_batch.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/frame.h"
#include "logged_in_sdk.h"
#include "sdk_rigs.h"
#include "util/channel.h"
#include "util/dates.h"

namespace kavro::kavro_sdk::futopt {
namespace {

using models::auth::Account;
using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderResult;
using models::stock::BatchResult;
using util::Json;
using namespace std::chrono;
using namespace std::chrono_literals;

// The first two values come back in the command bodies below as comp "6460" and sett "7654321".
const Account kBatchAccount{"6460", "7654321", "futopt", "Tester"};
// The request id is fixed at "7" because batch_params_of passes "7" when it renders the frame. Its
// length also decides where the header is cut off, so it has to match the rendered header
// character for character.
constexpr std::string_view kBatchHeader = R"({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"7"})";
// The text expected for 31 entries, whether placed, changed or cancelled; 30 are still accepted.
const std::string kTooLong =
    "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the batch "
    "order. "
    "Max of 30 orders.";

// Noon of 10 March 2025, local time.
struct BatchToday {
  // Local and system days belong to different clocks and can't be mixed directly. Subtracting the
  // local epoch leaves a plain count of days, which is then added to the system epoch with twelve
  // hours on top. Tests that expect "20250310" in a body keep one of these alive while they build
  // their commands.
  util::ScopedClock clock{local_days{2025y / March / 10} - local_days{} + sys_days{} + 12h};
};

// A limit buy that passes the order checks as it stands, so a test only names what it wants to
// vary. Without user_def the batch body gets no clor key for the order.
FutOptOrder order(std::string symbol = "TXFC5", std::optional<std::string> user_def = std::nullopt) {
  return models::futopt::new_futopt_order(FutOptMarketType::Future, FutOptPriceType::Limit, TimeInForce::ROD,
                                          FutOptOrderType::Auto, BSAction::Buy, std::move(symbol),
                                          std::nullopt, std::nullopt, 1, "20000", std::move(user_def));
}

using Rig = kavro::testing::FutOptOrderContextRig;
using kavro::testing::working_futopt_order;

// Renders a batch command to its frame and returns only the parameter object after the header. A
// refused command comes back as "error: ..." text, so a comparison with the expected body fails
// and shows the reason instead of dereferencing an empty result.
template <typename Command>
std::string batch_params_of(const std::expected<Command, GeneralError>& command) {
  if (!command) return "error: " + command.error().display();
  const std::string frame =
      methods::frame_text(methods::prepare_request(methods::kBatchOrderCommand, *command, nullptr), "7");
  // A non-fatal check, since the fatal ASSERT macros return void and can't be used in a function
  // that returns a string.
  EXPECT_TRUE(frame.starts_with(kBatchHeader)) << frame;
  return frame.substr(kBatchHeader.size());
}

// Text that doesn't parse fails the test here, with the text in the message, and the caller goes
// on with a null value.
Json parsed(const std::string& text) {
  auto value = util::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// Builds batches of an exact size for the length checks. The parentheses select the
// count-and-value constructor.
template <typename T>
std::vector<T> copies(std::size_t n, const T& value) {
  return std::vector<T>(n, value);
}

// Compares whole bodies as text, so key order, null values and number or string form all count,
// not just the presence of a key.
TEST(FutOptBatchOps, ChangeAndCancelFrames) {
  BatchToday today;
  Rig rig;
  // The three pieces are shared by the expected bodies and follow the byte order of the keys. Keys
  // for single entries go between them: comm1 before comp, lino1 after domn, and ttva1 and txse1
  // after sett. For those last two the modify lot case drops the closing brace of the tail and
  // adds its own.
  const std::string lead = R"({"_json":1,)";
  const std::string common = R"("clerk":"32800","comp":"6460","date":"20250310","domn":"2",)";
  const std::string tail = R"("sbdm":"0","sett":"7654321"})";
  auto lot = models::futopt::make_futopt_modify_lot_from_result(working_futopt_order(), 3);
  // One change holds only a new price and the other only a new type, so each can show that the
  // missing half leaves no key in the body.
  auto price =
      models::futopt::make_futopt_modify_price_from_result(working_futopt_order("8"), "20100", std::nullopt);
  auto type_only = models::futopt::make_futopt_modify_price_from_result(
      working_futopt_order("9"), std::nullopt, FutOptPriceType::RangeMarket);
  ASSERT_TRUE(lot && price && type_only);
  // With neither a usable market nor an order number the entry still keeps its place: as the
  // second entry it sends lino2 as an empty string and comm2 as null.
  FutOptOrderResult unknown_market = working_futopt_order("10");
  unknown_market.market_type = FutOptMarketType::UnSupported;
  unknown_market.order_no.reset();
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // Every command is built while this table is filled, before the first comparison runs.
  const std::vector<Case> cases = {
      {"modify lot", batch_params_of(make_batch_modify_lot(rig.context, kBatchAccount, {*lot})),
       lead + R"("_oxtp":"20",)" + common + R"("lino1":"1",)" + tail.substr(0, tail.size() - 1) +
           R"(,"ttva1":3,"txse1":"00000000007"})"},
      {"cancel, one without market or order number",
       batch_params_of(
           make_batch_cancel(rig.context, kBatchAccount, {working_futopt_order(), unknown_market})),
       lead + R"("_oxtp":"30",)" +
           R"("clerk":"32800","comm1":"C0001","comm2":null,"comp":"6460","date":"20250310",)" +
           R"("domn":"2","lino1":"1","lino2":"",)" + tail},
      {"empty cancel: the fixed keys only",
       batch_params_of(make_batch_cancel(rig.context, kBatchAccount, {})),
       lead + R"("_oxtp":"30",)" + common + tail},
      {"empty place: no date", batch_params_of(make_batch_place_futopt_order(rig.context, kBatchAccount, {})),
       lead + R"("_oxtp":"10","clerk":"32800","comp":"6460","domn":"2",)" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
  // A price change sends the new price and the new type it holds, not the ones it lacks.
  const Json prices =
      parsed(batch_params_of(make_batch_modify_price(rig.context, kBatchAccount, {*price, *type_only})));
  // Entry keys carry a suffix counted from 1, so order "8" owns txse1 and ttra1, and order "9"
  // owns txse2 and ttpt2.
  EXPECT_EQ(prices["_oxtp"], "15");
  EXPECT_EQ(prices["date"], "20250310");
  EXPECT_EQ(prices["txse1"], "8");
  EXPECT_EQ(prices["ttra1"], "20100");
  EXPECT_TRUE(prices.contains("ttpt1"));
  EXPECT_EQ(prices["txse2"], "9");
  EXPECT_FALSE(prices.contains("ttra2"));
  EXPECT_TRUE(prices.contains("ttpt2"));
}

// Uses the single-order command as the reference: an order placed in a batch must send the same
// values as when it is placed alone, only under numbered keys.
TEST(FutOptBatchOps, PlaceEntriesCarryTheSingleOrderValues) {
  BatchToday today;
  Rig rig;
  std::vector<FutOptOrder> orders;
  // Eleven orders take the suffixes into two digits, where byte order and numeric order part ways.
  for (int i = 0; i < 11; ++i) orders.push_back(order("TXFC5", "n" + std::to_string(i)));
  // The tenth order gets another symbol and no user_def, so its values can't be confused with
  // those of its neighbours.
  orders[9] = order("TXFD5");
  const std::string text = batch_params_of(make_batch_place_futopt_order(rig.context, kBatchAccount, orders));
  const Json batch = parsed(text);
  EXPECT_EQ(batch["_oxtp"], "10");
  // Unlike the change and cancel bodies, a place body holds no date key.
  EXPECT_FALSE(batch.contains("date"));
  // Keys in byte order: the tenth and eleventh orders come between the first and the second.
  const auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  EXPECT_LT(at("lino1"), at("lino10"));
  EXPECT_LT(at("lino10"), at("lino11"));
  EXPECT_LT(at("lino11"), at("lino2"));
  // One order with a one-digit suffix and one with two digits: index 9 is read back from keys such
  // as symb10.
  for (std::size_t i : {std::size_t{0}, std::size_t{9}}) {
    SCOPED_TRACE(i);
    auto single = make_place_futopt_order(rig.context, kBatchAccount, orders[i], false);
    ASSERT_TRUE(single) << single.error().display();
    const std::string frame =
        methods::frame_text(methods::prepare_request(methods::kOrderCommand, *single, nullptr), "7");
    // The frame is two JSON objects back to back. The search finds the "}{" where they meet, and
    // adding 1 starts the text at the opening brace of the body.
    const Json body = parsed(frame.substr(frame.find("}{") + 1));
    for (const char* key : {"lino", "losh", "symb", "mark", "exdt", "txpt", "txpr", "txsh", "txcn", "txtr"}) {
      SCOPED_TRACE(key);
      // The single order must hold the key before its value can serve as the expectation.
      ASSERT_TRUE(body.contains(key));
      EXPECT_EQ(batch[key + std::to_string(i + 1)], body[key]);
    }
  }
  EXPECT_EQ(batch["clor1"], "n0");
  EXPECT_FALSE(batch.contains("clor10"));  // an order without user_def names none
  EXPECT_EQ(batch["symb1"], "FITX");       // looked up in the product map
}

// Each operation can refuse for several reasons, and these cases give it two at once to pin down
// which one is reported. Placing looks at the orders before the length, while a price change looks
// at the length first.
TEST(FutOptBatchOps, ChecksInTheirOrder) {
  BatchToday today;
  Rig rig;
  const auto place = [&](std::vector<FutOptOrder> orders) {
    auto made = make_batch_place_futopt_order(rig.context, kBatchAccount, std::move(orders));
    return made ? std::string("sent") : made.error().display();
  };
  // The refusal text is taken from the single-order path, so the batch is held to the same
  // wording.
  const std::string empty_symbol = [&] {
    auto single = make_place_futopt_order(rig.context, kBatchAccount, order(""), false);
    return single ? std::string("sent") : single.error().display();
  }();
  // If the single order were accepted, the expected text below would be "sent" and would prove
  // nothing about refusals.
  ASSERT_NE(empty_symbol, "sent");
  (void)rig.drained();

  EXPECT_EQ(place(copies(30, order())), "sent");
  EXPECT_EQ(place(copies(31, order())), kTooLong);
  // A refused order wins over the length, and the events of the orders before it have gone out.
  auto orders = copies(31, order("TXFC5", "a_b"));
  // The batch is both too long and holds a refused third order. Its user_def has 12 characters,
  // over the limit of 10, yet no event for it may appear.
  orders[2] = order("", "abcdefghijkl");
  (void)rig.drained();
  EXPECT_EQ(place(orders), empty_symbol);
  // The two events belong to the first two orders; the third stops the walk, so the 28 after it
  // report nothing. The outer parentheses keep the comma inside the braces from splitting the
  // macro arguments.
  EXPECT_EQ(rig.drained(), (std::vector{SdkEvent::user_def_invalid("_"), SdkEvent::user_def_invalid("_")}));
  // The length rule follows the hard check: a long user_def is cut and reported only when the
  // order passes.
  auto cut = make_batch_place_futopt_order(rig.context, kBatchAccount, {order("TXFC5", "abcdefghijkl")});
  ASSERT_TRUE(cut);
  // The 12 characters are cut to the first 10 in the entry, while the event carries the full text.
  EXPECT_EQ(cut->data.entries[0].user_def, "abcdefghij");
  EXPECT_EQ(rig.drained(), std::vector{SdkEvent::user_def_too_long("abcdefghijkl")});
  EXPECT_EQ(place({order("ZZZC5")}), "Symbol Name error");

  // Both odd changes, a lot of 0 and a price change with neither price nor type, can be created
  // without an error. Whatever refuses them has to be the batch call.
  auto lot = models::futopt::make_futopt_modify_lot_from_result(working_futopt_order(), 0);
  auto neither = models::futopt::make_futopt_modify_price_from_result(working_futopt_order(), std::nullopt,
                                                                      std::nullopt);
  auto good = models::futopt::make_futopt_modify_price_from_result(working_futopt_order(), "1", std::nullopt);
  ASSERT_TRUE(lot && neither && good);
  const auto shown = [](const auto& made) { return made ? std::string("sent") : made.error().display(); };
  // Exactly 30 entries, so the length passes and the unfit second one decides the result.
  auto prices = copies(30, *good);
  prices[1] = *neither;
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"30 lot changes, lots unchecked",
       shown(make_batch_modify_lot(rig.context, kBatchAccount, copies(30, *lot))), "sent"},
      {"31 lot changes", shown(make_batch_modify_lot(rig.context, kBatchAccount, copies(31, *lot))),
       kTooLong},
      {"31 price changes, one unfit: the length first",
       shown(make_batch_modify_price(rig.context, kBatchAccount, copies(31, *neither))), kTooLong},
      {"30 price changes, the second unfit",
       shown(make_batch_modify_price(rig.context, kBatchAccount, prices)),
       "Not enough parameter to modify price"},
      {"31 cancels", shown(make_batch_cancel(rig.context, kBatchAccount, copies(31, working_futopt_order()))),
       kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
  // From here on the rig's refusal is what the commands must report. An empty cancel has no order
  // that could be refused, so its error can't come from an entry, and "a_b" would have left an
  // event had the order been checked.
  rig.refusal = GeneralError(KavroError(KavroError::AccountTypeError{}));
  EXPECT_EQ(shown(make_batch_cancel(rig.context, kBatchAccount, {})), "帳號類別錯誤");
  EXPECT_EQ(place({order("TXFC5", "a_b")}), "帳號類別錯誤");
  EXPECT_TRUE(rig.drained().empty());  // refused before any order was looked at
}

// The futures/options bodies: today's date instead of the stock routing keys, their own market
// text, the cancel by order number alone.
TEST(FutOptBatchBodies, KeysOfEachBody) {
  using namespace models::futopt;
  // No clock is set in this test, so the expected date is computed from the current day.
  const std::string today = util::format_date(util::local_today(), util::DateForm::Compact);
  // Serializes the entries into an empty object, which shows what the body adds on its own,
  // without _json, clerk, comp or the other keys seen in full frames.
  auto body_of = [](const auto& entries) {
    util::Json object = util::Json::object();
    EXPECT_TRUE(methods::serialize_batch_body(entries, object));
    return object.dump();
  };
  // Price and quantity stay unset and are sent as null under txpr1 and txsh1. An UnDefined market
  // is sent by name here, whereas the lot change below sends an empty string for it.
  FutOptOrderRequest place;
  place.market_type = FutOptMarketType::UnDefined;
  place.symbol = "TXF";
  place.market = "TAIMEX";
  place.expired_date = "202503";
  place.call_put = CallPut::Call;
  place.exercise_price = "18000";
  // Order number, asty and symbol are filled in but must not reach the body, and the date sent is
  // today's, not the 20250102 held here.
  FutOptModifyLot lot;
  lot.txse = "7";
  lot.order_no = "n1";
  lot.date = "20250102";
  lot.asty = "1";
  lot.symbol = "TXF";
  lot.new_quantity = 2;
  FutOptModifyLot undefined_lot = lot;
  undefined_lot.market_type = FutOptMarketType::UnDefined;
  undefined_lot.txse = "8";
  // Only a price is set, so the body has ttra1 and no ttpt1; the OptionNight market becomes "32".
  FutOptModifyPrice price;
  price.txse = "9";
  price.market_type = FutOptMarketType::OptionNight;
  price.new_price = "12.5";
  FutOptOrderResult without_number;
  without_number.market_type = FutOptMarketType::FutureNight;
  // The pair crosses the two fields: the first has a market, sent as "31", and no number, the
  // second a number and an unsupported market, sent as an empty string.
  FutOptOrderResult with_number = without_number;
  with_number.market_type = FutOptMarketType::UnSupported;
  with_number.order_no = "n2";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"place", body_of(std::vector{place}),
       R"({"_oxtp":"10","capu1":"1","exdt1":"202503","lino1":"UnDefined","losh1":"1","mark1":"TAIMEX",)"
       R"("stpr1":"18000","symb1":"TXF","txcn1":"0","txpr1":null,"txpt1":"0","txsh1":null,"txtr1":"0"})"},
      {"modify lot", body_of(std::vector{lot, undefined_lot}),
       R"({"_oxtp":"20","date":")" + today +
           R"(","lino1":"1","lino2":"","ttva1":2,"ttva2":2,"txse1":"7",)"
           R"("txse2":"8"})"},
      {"modify price", body_of(std::vector{price}),
       R"({"_oxtp":"15","date":")" + today + R"(","lino1":"32","ttra1":"12.5","txse1":"9"})"},
      {"cancel", body_of(std::vector{without_number, with_number}),
       R"({"_oxtp":"30","comm1":null,"comm2":"n2","date":")" + today + R"(","lino1":"31","lino2":""})"},
      {"empty cancel", body_of(std::vector<FutOptOrderResult>{}),
       R"({"_oxtp":"30","date":")" + today + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.body, c.expected);
  }
}

class FutOptBatchQueryTest : public kavro::testing::LoggedInSdkTest {};

TEST_F(FutOptBatchQueryTest, ListAndDetail) {
  const auto lists = [&] {
    auto got = batch_order_lists(*sdk_, kFutopt);
    return got ? std::to_string(got->size()) + " batches" : "error: " + got.error().display();
  };
  // The detail query draws on these values: 100 becomes _oxtp, the date is sent unchanged and "B7"
  // goes out as txse.
  const BatchResult batch{100, "20250301", "6461", "1234567", "B7"};
  const auto detail = [&] {
    auto got = batch_order_detail(*sdk_, kFutopt, batch);
    return got ? std::to_string(got->size()) + " orders" : "error: " + got.error().display();
  };
  // The same status means different things to the two queries: the list takes it as zero batches,
  // the detail reports its cause as an error.
  const Json no_data = {{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無批次"}}}};
  const Json no_data_code = {{"status", {{"code", -2200}, {"cause", "查無批次"}}}};
  // A reply that holds "XBFTXORDS" is read whatever its status.
  const Json refused_without_list = {{"status", {{"code", 5}, {"cause", "x"}}},
                                     {"body", {{"XBFTXORDS", Json::object()}}}};
  // The list sits under XBFTXORDS twice, and each batch is an array read by position. The third
  // value is a number here, although BatchResult is built with text in that place.
  const Json batches = {
      {"status", Json::object()},
      {"body",
       {{"XBFTXORDS",
         {{"XBFTXORDS", Json::array({Json::array({120, "20250301", 6461, "1234567", "B7"})})}}}}}};
  // Orders in a detail reply are objects with named members, unlike the rows of the batch list.
  const Json order = {
      {"domn", 2}, {"date", "2025/03/01"}, {"txse", "7"}, {"comp", 6461}, {"sett", "1234567"}};
  const Json orders = {{"status", Json::object()},
                       {"body", {{"XBFTXORDS", {{"XBFTXORDS", Json::array({order, order})}}}}}};
  struct Case {
    const char* name;
    Json reply;
    // Held as a function because the query may only run once its reply has been set up in the
    // loop.
    std::function<std::string()> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"list", batches, lists, "1 batches"},
      {"list, no-data status", no_data, lists, "0 batches"},
      {"list, refused but with XBFTXORDS", refused_without_list, lists, "0 batches"},
      {"detail", orders, detail, "2 orders"},
      {"detail, no-data status", no_data, detail, "error: 查無批次"},
      {"detail, refused but with XBFTXORDS", refused_without_list, detail, "0 orders"},
      // "No data" may come as the status code instead of the error member.
      {"list, no-data status code", no_data_code, lists, "0 batches"},
      {"detail, no-data status code", no_data_code, detail, "error: 查無批次"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw().reply("BatXBFTXOrd", c.reply, 1);
    EXPECT_EQ(c.run(), c.expected);
  }
  // The queries run one after another, so frame n belongs to case n: frame 0 is the first list
  // query and frame 3 the first detail query.
  auto frames = gw().wait_frames(static_cast<int>(cases.size()), 5s, {{"oprn", "BatXBFTXOrd"}});
  // Stops the test before the frames are indexed if any is missing.
  ASSERT_EQ(frames.size(), cases.size());
  const std::string today = util::format_date(util::local_today(), util::DateForm::Compact);
  const std::string common = R"("clerk":"32801","comp":"6461",)";
  // The request id is read from the received frame, as it isn't fixed here. A list query sends
  // today's date and no txse.
  EXPECT_EQ(frames[0].data, R"({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":")" +
                                frames[0].request_id + R"("}{"_json":1,"_oxtp":"120",)" + common +
                                R"("date":")" + today + R"(","domn":"2","sbdm":"0","sett":"1234567"})");
  // A detail query sends the date of the batch instead of today's.
  EXPECT_EQ(frames[3].data, R"({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":")" +
                                frames[3].request_id + R"("}{"_json":1,"_oxtp":"100",)" + common +
                                R"("date":"20250301","domn":"2","sbdm":"0","sett":"1234567","txse":"B7"})");
  EXPECT_EQ(batch_order_lists(*sdk_, kStock).error().display(), "帳號類別錯誤");
  // The count is still that of the cases, so the query with the stock account was refused before a
  // frame was sent.
  EXPECT_EQ(gw().frames({{"oprn", "BatXBFTXOrd"}}).size(), cases.size());
}

}  // namespace
}  // namespace kavro::kavro_sdk::futopt

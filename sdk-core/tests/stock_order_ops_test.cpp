// The stock order operations, single and batch: what they log, check, repair and refuse, the
// frames they send (byte for byte), and the reading of the replies, up to a round trip through the
// fake gateway; the batch list and detail queries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cert/cert.h"
#include "fake_gateway.h"
#include "kavro/kavro_sdk/futopt/futopt_batch.h"
#include "kavro/kavro_sdk/stock/batch.h"
#include "kavro/kavro_sdk/stock/order.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/method_call.h"
#include "kavro/reply_status.h"
#include "logged_in_sdk.h"
#include "logging/log.h"
#include "pki.h"
#include "sdk_rigs.h"
#include "util/channel.h"
#include "util/dates.h"

namespace kavro::kavro_sdk::stock {
namespace {

using models::auth::Account;
using models::stock::ModifyPrice;
using models::stock::ModifyQuantity;
using models::stock::Order;
using models::stock::OrderInput;
using models::stock::OrderResult;
using namespace std::chrono_literals;

const Account kAccount{"6460", "26", "stock", "Tester"};

Order limit_order(std::optional<std::string> user_def = std::nullopt) {
  return models::stock::order_into_request(OrderInput{BSAction::Buy, "2881", "66", 2000, MarketType::Common,
                                                      PriceType::Limit, TimeInForce::ROD, OrderType::Stock,
                                                      std::move(user_def)});
}

OrderResult working_order() {
  return kavro::testing::working_stock_order("20250102");
}

using Rig = kavro::testing::StockOrderContextRig;

template <typename Command>
std::string frame_of(const Command& command, CertificateSlot certificate = nullptr) {
  return methods::frame_text(methods::prepare_request(methods::kOrderCommand, command, certificate), "7");
}

// The signed command of a made one, as the order path sends it.
template <typename Command>
StockOrderCommand signed_of(const Command& command) {
  return signed_command(methods::kOrderCommand, command, &models::stock::order_result_from_reply);
}

// A made command dispatched through the guard of the context, or the refusal of its making.
template <typename Command>
std::expected<methods::CallInFlight, GeneralError> dispatched(
    const StockOrderContext& context, const std::expected<Command, GeneralError>& made) {
  if (!made) return std::unexpected(made.error());
  return sign_and_start_call(context, signed_of(*made).sign);
}

// The order path's reply road: the wait, the status check, then the stock order record.
std::expected<OrderResult, GeneralError> wait_order_result(methods::CallInFlight& pending) {
  auto body = methods::wait_call(pending, kOrderReplyTimeout);
  if (!body) return std::unexpected(std::move(body.error()));
  const OrderCommand<OrderResult> command{nullptr, &models::stock::order_result_from_reply,
                                          OrderTiming::OnReply,
                                          &models::stock::order_result_from_record_text};
  return read_order_reply(command, std::move(*body), [](bool) {});
}

constexpr std::string_view kHeader = R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"7"})";

TEST(StockOrderOps, GoldenFrames) {
  Rig rig;
  struct Case {
    const char* name;
    std::string frame;
    std::string expected_params;
  };
  auto price = models::stock::make_modify_price_from_result(working_order(), "66.5", std::nullopt);
  auto quantity = models::stock::make_modify_quantity_from_result(working_order(), 1000);
  const std::vector<Case> cases = {
      {"place", frame_of(*make_place_order(rig.context, kAccount, limit_order("ab1"), false)),
       R"({"_json":1,"_oxtp":"0","clerk":"32800","clor":"ab1","comp":"6460","domn":"1","lino":"0","losh":"1",)"
       R"("sbdm":"0","sett":"26","symb":"2881","txcn":"0","txpr":"66","txpt":"0","txsh":2000,"txtr":"0"})"},
      {"place unblocked", frame_of(*make_place_order(rig.context, kAccount, limit_order(), true)),
       R"({"_asyn":2,"_json":1,"_oxtp":"0","clerk":"32800","comp":"6460","domn":"1","lino":"0","losh":"1",)"
       R"("sbdm":"0","sett":"26","symb":"2881","txcn":"0","txpr":"66","txpt":"0","txsh":2000,"txtr":"0"})"},
      {"modify price", frame_of(*make_modify_price(rig.context, kAccount, *price, false)),
       R"({"_json":1,"_oxtp":"15","asty":"1","clerk":"32800","comm":"x0001","comp":"6460","date":"20250102",)"
       R"("domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"2881","ttpt":"0","ttra":"66.5",)"
       R"("txse":"00000000007"})"},
      {"modify quantity", frame_of(*make_modify_quantity(rig.context, kAccount, *quantity, true)),
       R"({"_asyn":2,"_json":1,"_oxtp":"20","asty":"1","clerk":"32800","comm":"x0001","comp":"6460",)"
       R"("date":"20250102","domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"2881","ttva":1000,)"
       R"("txse":"00000000007"})"},
      {"cancel", frame_of(*make_cancel_order(rig.context, kAccount, working_order(), false)),
       R"({"_json":1,"_oxtp":"30","asty":"1","clerk":"32800","comm":"x0001","comp":"6460","date":"20250102",)"
       R"("domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"2881","txse":"00000000007"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame, std::string(kHeader) + c.expected_params);
  }
  EXPECT_TRUE(rig.drained().empty());
}

TEST(StockOrderOps, SignedWhenACertificateIsLoaded) {
  const auto& files = kavro::testing::made_files();
  const auto& p12 = files.variant("openssl_default");
  auto certificate = load_certificate(p12.path.string(), p12.password, files.personal_id);
  ASSERT_TRUE(certificate) << certificate.error().display();
  Rig rig;
  auto command = make_place_order(rig.context, kAccount, limit_order(), false);
  auto params = *util::parse_json(frame_of(*command, *certificate).substr(kHeader.size()));
  EXPECT_EQ(params["_sigs"], files.user_serial);
  EXPECT_EQ(params["_sigf"], "_json,_oxtp,clerk,comp,domn,lino,losh,sbdm,sett,symb,txcn,txpr,txpt,txsh,txtr");
  EXPECT_TRUE(params["_sign"].is_string());
}

TEST(StockOrderOps, RefusalsSendNothingAndComeInOrder) {
  struct Case {
    const char* name;
    std::function<std::optional<GeneralError>(Rig&)> run;  // the operation's error, if any
    std::string expected;
  };
  auto error_of = [](auto result) -> std::optional<GeneralError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<Case> cases = {
      {"account refused before the order is looked at",
       [&](Rig& rig) {
         rig.refusal = GeneralError(KavroError(KavroError::AccountTypeError{}));
         Order bad = limit_order("a-b");
         bad.quantity = 0;
         return error_of(make_place_order(rig.context, kAccount, bad, false));
       },
       "帳號類別錯誤"},
      {"permission",
       [&](Rig& rig) {
         rig.refusal = GeneralError(KavroError::permission_denied(PermissionModule::StockTrading));
         return error_of(make_cancel_order(rig.context, kAccount, working_order(), false));
       },
       "此 API KEY 未授權該功能"},
      {"place: zero quantity",
       [&](Rig& rig) {
         Order bad = limit_order();
         bad.quantity = 0;
         return error_of(make_place_order(rig.context, kAccount, bad, false));
       },
       "Quantity must >= 1, input is 0"},
      {"cancel: no stock_no",
       [&](Rig& rig) {
         OrderResult order = working_order();
         order.stock_no.reset();
         return error_of(make_cancel_order(rig.context, kAccount, order, true));
       },
       "此單無法進行刪改，請使用委託查詢此單狀態"},
      {"modify price: nothing to change",
       [&](Rig& rig) {
         auto modify =
             models::stock::make_modify_price_from_result(working_order(), std::nullopt, std::nullopt);
         return error_of(make_modify_price(rig.context, kAccount, *modify, false));
       },
       "Not enough parameter to modify price"},
      {"modify price: limit from market",
       [&](Rig& rig) {
         auto modify = models::stock::make_modify_price_from_result(working_order(), "10", std::nullopt);
         modify->price_type = PriceType::Market;
         return error_of(make_modify_price(rig.context, kAccount, *modify, false));
       },
       "MarketPrice cannot change to others"},
      {"modify quantity: odd lot of 1000",
       [&](Rig& rig) {
         auto modify = models::stock::make_modify_quantity_from_result(working_order(), 1000);
         modify->market_type = MarketType::Odd;
         return error_of(make_modify_quantity(rig.context, kAccount, *modify, false));
       },
       "Quantity must < 1000, input is 1000"},
      {"modify quantity: passes at zero",
       [&](Rig& rig) {
         auto modify = models::stock::make_modify_quantity_from_result(working_order(), 0);
         return error_of(make_modify_quantity(rig.context, kAccount, *modify, false));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto error = c.run(rig);
    EXPECT_EQ(error ? error->display() : "", c.expected);
    EXPECT_EQ(rig.checked, std::vector<std::string>{"6460-26"});
    EXPECT_TRUE(rig.drained().empty());
  }
}

TEST(StockOrderOps, UserDefEventsGoOutEvenForARefusedOrder) {
  Rig rig;
  log::ScopedCapture capture;
  Order order = limit_order("ab-c_d");
  order.quantity = 0;
  auto result = make_place_order(rig.context, kAccount, order, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Quantity must >= 1, input is 0");
  EXPECT_EQ(rig.drained(), std::vector{SdkEvent::user_def_invalid("-_")});
  EXPECT_TRUE(capture.sink().contains("[place_order] user_def contains invalid characters: '-_'", "client"));

  auto cut = make_place_order(rig.context, kAccount, limit_order("abcdefghijkl"), false);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->data.user_def, "abcdefghij");
  EXPECT_EQ(rig.drained(), std::vector{SdkEvent::user_def_too_long("abcdefghijkl")});
  EXPECT_EQ(fmt_sdk_event(SdkEvent::user_def_too_long("abcdefghijkl")),
            "[委託單資訊] "
            "自訂欄位長度超過10位元，您的文字[abcdefghijkl]，系統將進行自動截取；請檢視自訂欄位的長度。");
}

TEST(StockOrderOps, ClosedEventChannelIsLoggedAndTheOrderGoesOn) {
  Rig rig;
  rig.events = Receiver<SdkEvent>();  // the listener is gone
  log::ScopedCapture capture;
  auto result = make_place_order(rig.context, kAccount, limit_order("a b"), false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->data.user_def, std::nullopt);
  EXPECT_TRUE(capture.sink().contains("send event error", "sdk_core::kavro::kavro_sdk"));
}

TEST(StockOrderOps, LogLines) {
  Rig rig;
  log::ScopedCapture capture;
  (void)make_place_order(rig.context, kAccount, limit_order(), true);
  auto modify = models::stock::make_modify_price_from_result(working_order(), "10", std::nullopt);
  (void)make_modify_price(rig.context, kAccount, *modify, false);
  auto quantity = models::stock::make_modify_quantity_from_result(working_order(), 1000);
  (void)make_modify_quantity(rig.context, kAccount, *quantity, false);
  OrderResult order = working_order();
  order.order_no.reset();
  (void)make_cancel_order(rig.context, kAccount, order, false);
  std::vector<std::string> info;
  for (const auto& line : capture.sink().lines()) {
    if (line.target == "client" && line.level == log::Level::Info) info.push_back(line.message);
  }
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[0],
            R"([place_order] account=Account { branch_no: "6460", account: "26", account_type: "stock", )"
            R"(name: "Tester" },order=Order { oxtp: NewOrder, market_type: Common, sess: None, date: None, )"
            R"(buy_sell: Buy, stock_no: "2881", price_type: Limit, price: Some("66"), quantity: 2000, )"
            R"(time_in_force: ROD, order_type: Stock, user_def: None }, is_async=true)");
  EXPECT_EQ(
      info[1],
      R"([modify_price] order=ModifyPrice { txse: "00000000007", order_no: "x0001", date: "20250102", )"
      R"(asty: "1", price_type: Limit, stock_no: "2881", new_price: Some("10"), new_price_type: Some(Limit), )"
      R"(market_type: Common },is_async=false)");
  EXPECT_EQ(info[2],
            R"([modify_quantity] order=ModifyQuantity { txse: "00000000007", order_no: "x0001", )"
            R"(date: "20250102", asty: "1", market_type: Common, stock_no: "2881", new_quantity: 1000 }, )"
            R"(is_async=false)");
  EXPECT_TRUE(
      info[3].starts_with("[cancel_order] order=OrderResult { function_type: None, date: \"20250102\", "))
      << info[3];
  EXPECT_TRUE(info[3].ends_with(", is_async=false")) << info[3];
}

TEST(StockOrderOps, NoConnectorIsAClosedConnection) {
  Rig rig;
  auto sent = dispatched(rig.context, make_place_order(rig.context, kAccount, limit_order(), false));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "Unable to make method calls because underlying connection is closed");
}

// The reply road of an order command: the value delivered for the call, the status check and the
// record reader.
TEST(StockOrderOps, ReplyReading) {
  const std::string record = R"({"domn":1,"date":"20250102","txse":"7","comp":6460,"sett":"26","lino":0,)"
                             R"("sess":0,"symb":"2881","ordn":"x"})";
  struct Case {
    const char* name;
    transport::CallReply delivered;
    std::string expected;  // the stock_no read, or the error's display text
  };
  auto body = [](const std::string& text) -> transport::CallReply { return transport::ReplyBody(text); };
  const std::string ok_status = R"("TAStatus":{"date":"d","time":"t","code":0,"count":1})";
  const std::vector<Case> cases = {
      {"success",
       body(R"({"TASystem":{"oprn":"SetXBFTXOrd"},)" + ok_status + R"(,"XBFTXORD":)" + record + "}"), "2881"},
      {"no status", body(R"({"XBFTXORD":)" + record + "}"), "2881"},
      {"erro 0",
       body(R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1,"erro":"0"},"XBFTXORD":)" + record +
            "}"),
       "2881"},
      {"failure status",
       body(R"({"TAStatus":{"date":"d","time":"t","code":5,"count":0,"cause":"餘額不足"},)"
            R"("XBFTXORD":)" +
            record + "}"),
       "餘額不足"},
      {"failure erro",
       body(R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":"","cause":"x"}})"), "x"},
      {"failure without cause",
       body(R"({"TAStatus":{"date":"d","time":"t","code":9,"count":0,"cause":null}})"), ""},
      {"no data",
       body(R"({"TAStatus":{"date":"d","time":"t","code":7,"count":0,"erro":"-2200","cause":"無"}})"), "無"},
      {"nonce-like order failure",
       body(R"({"TASystem":{"oprn":"SetXBFTXOrd"},"TAStatus":{"date":"d","time":"t",)"
            R"("code":1101,"count":0,"cause":"bad nonce"}})"),
       "bad nonce"},
      {"success without record", body(R"({)" + ok_status + "}"), "查無資料"},
      {"nonce rejection without TASystem",
       body(R"({"TAStatus":{"date":"d","time":"t","code":1102,"count":0,"cause":"Nonce used"},"XBFTXORD":)" +
            record + "}"),
       "Nonce 驗證失敗 [1102] Nonce used"},
      {"status that does not read", body(R"({"TAStatus":{"code":"0"},"XBFTXORD":)" + record + "}"),
       "回傳格式解析失敗: 原因 invalid type: string \"0\", expected i64 請洽所屬營業員"},
      {"repeated members: the last is read",
       body(R"({"XBFTXORD":{"symb":"x"},"TAStatus":{"code":"0"},"XBFTXORD":)" + record + "," + ok_status +
            "}"),
       "2881"},
      {"record under escaped key", body(R"({"XBFTXOR\u0044":)" + record + "}"), "2881"},
      {"batch operation",
       body(R"({"TASystem":{"oprn":"BatXBFTXOrd"},"XBFTXORDS":[],"XBFTXORD":)" + record + "}"), "2881"},
      {"unreadable record", body(R"({"XBFTXORD":{"domn":1}})"),
       "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
      {"connection closed", std::unexpected(GeneralError(ConnectionClosed{})),
       "Unable to make method calls because underlying connection is closed"},
  };
  auto registry = std::make_shared<transport::WaitingCallRegistry>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As the reply router hands it over (text), and as a document.
    for (const bool as_text : {true, false}) {
      SCOPED_TRACE(as_text ? "text" : "document");
      transport::CallReply delivered = c.delivered;
      if (!as_text && delivered)
        delivered = transport::ReplyBody(transport::ReplyBody(*delivered).take_json());
      methods::CallInFlight sent{registry->register_call("1"), {}};
      ASSERT_TRUE(registry->resolve_call("1", std::move(delivered)));
      auto result = wait_order_result(sent);
      EXPECT_EQ(result ? result->stock_no.value_or("?") : result.error().display(), c.expected);
    }
  }
}

// ---- through the fake gateway

TEST(StockOrderGateway, OrdersRoundTripAndRepliesMatchTheirCalls) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  auto conn = kavro::testing::connected_rig(gw);
  ASSERT_TRUE(conn);
  Rig rig;
  rig.send_through(*conn);

  const std::string record = R"({"domn":1,"date":"20250102","txse":"${requestID}","comp":6460,"sett":"26",)"
                             R"("lino":0,"sess":0,"symb":"2881","txsh":2000,"txex":0})";
  // The first answer comes late, so the replies cross.
  ASSERT_TRUE(gw.reply(
      "SetXBFTXOrd",
      {{"header_raw", R"({"_oprn":"SetXBFTXOrd","_requestID":"${requestID}","Z":0,"_code":0})"},
       {"body_raw", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1},"XBFTXORD":)" + record + "}"},
       {"delay_ms", 300}},
      1));
  ASSERT_TRUE(gw.reply("SetXBFTXOrd", {{"status", {{"code", 5}, {"cause", "委託失敗"}}}}, 1));

  auto place = make_place_order(rig.context, kAccount, limit_order(), false);
  ASSERT_TRUE(place);
  auto placed = dispatched(rig.context, place);
  ASSERT_TRUE(placed) << placed.error().display();
  auto modify = models::stock::make_modify_quantity_from_result(working_order(), 1000);
  auto modified = dispatched(rig.context, make_modify_quantity(rig.context, kAccount, *modify, true));
  ASSERT_TRUE(modified) << modified.error().display();

  auto refused = wait_order_result(*modified);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "委託失敗");
  auto result = wait_order_result(*placed);
  ASSERT_TRUE(result) << result.error().display();

  auto frames = gw.wait_frames(2, 5s, {{"oprn", "SetXBFTXOrd"}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(result->seq_no, frames[0].request_id);  // the reply of the first call reached the first call
  EXPECT_EQ(std::stoul(frames[1].request_id), std::stoul(frames[0].request_id) + 1);
  EXPECT_EQ(frames[0].data,
            methods::frame_text(methods::prepare_request(methods::kOrderCommand, *place, nullptr),
                                frames[0].request_id));
  EXPECT_EQ(frames[1].params["_asyn"], 2);
  EXPECT_EQ(frames[1].params["_oxtp"], "20");
  EXPECT_FALSE(frames[0].params.contains("_sigs"));  // no certificate loaded

  // The connection ends before the reply: the wait ends with ConnectionClosed.
  ASSERT_TRUE(gw.reply("SetXBFTXOrd", {{"withhold", true}, {"then", "reset"}}, 1));
  auto cancelled = dispatched(rig.context, make_cancel_order(rig.context, kAccount, working_order(), false));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  auto closed = wait_order_result(*cancelled);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is<ConnectionClosed>()) << closed.error().display();
  ws_disconnect(*conn->connector);
}

// A command made against one connection and dispatched after the connector has moved to another one
// (a logout and a new login in between, on other threads) is refused, not sent on the new one.
TEST(StockOrderGateway, ACommandIsNotSentOnALaterConnectionThanItsChecks) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  auto conn = kavro::testing::connected_rig(gw);
  ASSERT_TRUE(conn);
  auto generation = [&] {
    auto& shared = *conn->connector->shared();
    std::lock_guard lock(shared.generation_mutex);
    return shared.generation;
  };
  Rig rig;
  rig.send_through(*conn);
  rig.context.generation = generation();
  auto command = make_place_order(rig.context, kAccount, limit_order(), false);
  ASSERT_TRUE(command);
  {
    std::lock_guard lock(conn->mutex);
    ASSERT_TRUE(ws_reconnect(*conn->connector));
  }
  auto refused = dispatched(rig.context, command);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ConnectionClosed>()) << refused.error().display();

  rig.context.generation = generation();
  auto sent = dispatched(rig.context, command);
  ASSERT_TRUE(sent) << sent.error().display();
  auto frames = gw.wait_frames(1, 5s, {{"oprn", "SetXBFTXOrd"}});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].request_id, sent->reply.call_id());
  EXPECT_EQ(gw.frames({{"oprn", "SetXBFTXOrd"}}).size(), 1u);  // the refused one never went out
  ws_disconnect(*conn->connector);
}

// ---- batches

namespace batch_tests {

using namespace kavro::kavro_sdk::stock::batch;
using models::stock::BatchResult;

constexpr std::string_view kBatchHeader = R"({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"7"})";

template <typename Command>
std::string batch_frame_of(const Command& command, CertificateSlot certificate = nullptr) {
  return methods::frame_text(methods::prepare_request(methods::kBatchOrderCommand, command, certificate),
                             "7");
}

template <typename Command>
std::string params_of(const std::expected<Command, GeneralError>& made) {
  if (!made) return "refused: " + made.error().display();
  return batch_frame_of(*made).substr(kBatchHeader.size());
}

Order stock_order(std::string symbol, std::int64_t quantity, MarketType market, PriceType price_type,
                  std::optional<std::string> price, BSAction side = BSAction::Buy,
                  std::optional<std::string> user_def = std::nullopt) {
  return models::stock::order_into_request(OrderInput{side, std::move(symbol), std::move(price), quantity,
                                                      market, price_type, TimeInForce::ROD, OrderType::Stock,
                                                      std::move(user_def)});
}

OrderResult working(std::string seq_no, MarketType market) {
  OrderResult order = working_order();
  order.seq_no = std::move(seq_no);
  order.market_type = market;
  return order;
}

ModifyQuantity quantity_change(std::string seq_no, MarketType market, std::int64_t quantity) {
  auto change = models::stock::make_modify_quantity_from_result(working(std::move(seq_no), market), quantity);
  return *change;
}

ModifyPrice price_change(std::string seq_no, MarketType market, std::optional<std::string> price,
                         std::optional<PriceType> price_type) {
  auto change =
      models::stock::make_modify_price_from_result(working(std::move(seq_no), market), price, price_type);
  change->new_price_type = price_type;  // as given: a price alone stays without a type
  return *change;
}

std::vector<Order> valid_orders(std::size_t n) {
  return std::vector<Order>(n, stock_order("2881", 1000, MarketType::Common, PriceType::Limit, "66"));
}

TEST(StockBatchOps, GoldenFrames) {
  Rig rig;
  Rig moved;  // a common part with other routing: the change bodies write their own
  moved.context.default_stock_common.domain = "2";
  moved.context.default_stock_common.sub_domain = "5";
  struct Case {
    const char* name;
    std::string params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"place",
       params_of(make_batch_place_order(
           rig.context, kAccount,
           {stock_order("2881", 2000, MarketType::Common, PriceType::Limit, "66", BSAction::Buy, "ab1"),
            stock_order("2330", 500, MarketType::Odd, PriceType::Limit, "500.5"),
            stock_order("2317", 1000, MarketType::Common, PriceType::Market, std::nullopt, BSAction::Sell)})),
       R"({"_json":1,"_oxtp":"10","clerk":"32800","clor1":"ab1","comp":"6460","domn":"1","lino1":"0",)"
       R"("lino2":"20","lino3":"0","losh1":"1","losh2":"1","losh3":"2","sbdm":"0","sess1":"0","sess2":"1",)"
       R"("sess3":"0","sett":"26","symb1":"2881","symb2":"2330","symb3":"2317","txcn1":"0","txcn2":"0",)"
       R"("txcn3":"0","txpr1":"66","txpr2":"500.5","txpr3":null,"txpt1":"0","txpt2":"0","txpt3":"10",)"
       R"("txsh1":2000,"txsh2":500,"txsh3":1000,"txtr1":"0","txtr2":"0","txtr3":"0"})"},
      {"modify quantity",
       params_of(make_batch_modify_quantity(moved.context, kAccount,
                                            {quantity_change("00000000007", MarketType::Common, 1000),
                                             quantity_change("00000000008", MarketType::Odd, 500),
                                             quantity_change("00000000009", MarketType::Fixing, 3000)})),
       R"({"_json":1,"_oxtp":"20","clerk":"32800","comp":"6460","domn":"1","lino1":"0","lino2":"20",)"
       R"("lino3":"30","sbdm":"0","sess":"0","sett":"26","ttva1":1000,"ttva2":500,"ttva3":3000,)"
       R"("txse1":"00000000007","txse2":"00000000008","txse3":"00000000009"})"},
      {"modify price",
       params_of(make_batch_modify_price(
           rig.context, kAccount,
           {price_change("00000000007", MarketType::Common, "66.5", PriceType::Limit),
            price_change("00000000008", MarketType::Common, std::nullopt, PriceType::LimitUp),
            price_change("00000000009", MarketType::Odd, "67", std::nullopt)})),
       R"({"_json":1,"_oxtp":"15","clerk":"32800","comp":"6460","domn":"1","lino1":"0","lino2":"0",)"
       R"("lino3":"20","sbdm":"0","sess":"0","sett":"26","ttpt1":"0","ttpt2":"1","ttra1":"66.5",)"
       R"("ttra3":"67","txse1":"00000000007","txse2":"00000000008","txse3":"00000000009"})"},
      {"cancel, one order without stock_no",
       params_of(make_batch_cancel_order(
           rig.context, kAccount,
           {working("00000000007", MarketType::Common), working("00000000008", MarketType::Odd),
            [] {
              OrderResult order = working("00000000009", MarketType::Fixing);
              order.stock_no.reset();
              return order;
            }()})),
       R"({"_json":1,"_oxtp":"30","clerk":"32800","comp":"6460","domn":"1","lino1":"0","lino2":"20",)"
       R"("lino3":"30","sbdm":"0","sess":"0","sett":"26","txse1":"00000000007","txse2":"00000000008",)"
       R"("txse3":"00000000009"})"},
      {"empty place", params_of(make_batch_place_order(rig.context, kAccount, {})),
       R"({"_json":1,"_oxtp":"10","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26"})"},
      {"empty cancel", params_of(make_batch_cancel_order(rig.context, kAccount, {})),
       R"({"_json":1,"_oxtp":"30","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sess":"0","sett":"26"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.params, c.expected);
  }
}

// Eleven entries: the positions are appended in decimal and the object goes out in byte order.
TEST(StockBatchOps, TenthAndLaterPositionsSortAsText) {
  Rig rig;
  std::vector<OrderResult> orders;
  for (int i = 1; i <= 11; ++i) orders.push_back(working(std::to_string(i), MarketType::Common));
  const std::string params = params_of(make_batch_cancel_order(rig.context, kAccount, orders));
  std::string expected = R"({"_json":1,"_oxtp":"30","clerk":"32800","comp":"6460","domn":"1",)";
  for (std::string_view n : {"1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    expected += R"("lino)" + std::string(n) + R"(":"0",)";
  }
  expected += R"("sbdm":"0","sess":"0","sett":"26",)";
  for (std::string_view n : {"1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    expected += R"("txse)" + std::string(n) + R"(":")" + std::string(n) + R"(",)";
  }
  expected.back() = '}';
  EXPECT_EQ(params, expected);
}

TEST(StockBatchOps, SignedOverTheWholeBody) {
  const auto& files = kavro::testing::made_files();
  const auto& p12 = files.variant("openssl_default");
  auto certificate = load_certificate(p12.path.string(), p12.password, files.personal_id);
  ASSERT_TRUE(certificate) << certificate.error().display();
  Rig rig;
  auto command = make_batch_modify_quantity(
      rig.context, kAccount,
      {quantity_change("7", MarketType::Common, 1000), quantity_change("8", MarketType::Common, 2000)});
  ASSERT_TRUE(command);
  auto params = *util::parse_json(batch_frame_of(*command, *certificate).substr(kBatchHeader.size()));
  EXPECT_EQ(params["_sigs"], files.user_serial);
  EXPECT_EQ(params["_sigf"],
            "_json,_oxtp,clerk,comp,domn,lino1,lino2,sbdm,sess,sett,ttva1,ttva2,txse1,txse2");
}

// The limit of 30 is the same for the four commands; the 31st entry is refused before any entry is
// looked at, and the refusal is the order check itself.
TEST(StockBatchOps, ThirtyEntriesAtMost) {
  const std::string too_long =
      "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the "
      "batch "
      "order. Max of 30 orders.";
  struct Case {
    const char* name;
    std::function<std::optional<GeneralError>(Rig&, std::size_t)> run;
  };
  auto error_of = [](auto made) -> std::optional<GeneralError> {
    if (made) return std::nullopt;
    return made.error();
  };
  const std::vector<Case> cases = {
      {"place",
       [&](Rig& rig, std::size_t n) {
         return error_of(make_batch_place_order(rig.context, kAccount, valid_orders(n)));
       }},
      {"modify quantity",
       [&](Rig& rig, std::size_t n) {
         return error_of(make_batch_modify_quantity(
             rig.context, kAccount,
             std::vector(n, quantity_change("7", MarketType::Odd, 5000))));  // unchecked at 31
       }},
      {"modify price",
       [&](Rig& rig, std::size_t n) {
         return error_of(make_batch_modify_price(
             rig.context, kAccount,
             std::vector(n, price_change("7", MarketType::Common, "1", PriceType::Limit))));
       }},
      {"cancel",
       [&](Rig& rig, std::size_t n) {
         return error_of(make_batch_cancel_order(rig.context, kAccount,
                                                 std::vector(n, working("7", MarketType::Common))));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto accepted = c.run(rig, 30);
    if (std::string_view(c.name) == "modify quantity") {
      ASSERT_TRUE(accepted);  // 30 entries pass the length and reach the quantity rule
      EXPECT_EQ(accepted->display(), "Quantity must < 1000, input is 5000");
    } else {
      EXPECT_FALSE(accepted) << accepted->display();
    }
    auto refused = c.run(rig, 31);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->display(), too_long);
    EXPECT_TRUE(refused->is<OrderCheckError>());
  }
}

TEST(StockBatchOps, UserDefRulesRunOverTheWholeListBeforeTheOtherChecks) {
  Rig rig;
  log::ScopedCapture capture;
  auto orders = valid_orders(31);
  orders[4].user_def = "a-b";
  orders[30].user_def = "abcdefghijkl";
  auto refused = make_batch_place_order(rig.context, kAccount, orders);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().ends_with("Max of 30 orders."));
  EXPECT_EQ(rig.drained(),
            (std::vector{SdkEvent::user_def_invalid("-"), SdkEvent::user_def_too_long("abcdefghijkl")}));
  EXPECT_TRUE(
      capture.sink().contains("[batch_place_order] user_def contains invalid characters: '-'", "client"));

  // Within the limit the repaired tags are what goes out.
  orders.pop_back();
  auto sent = make_batch_place_order(rig.context, kAccount, orders);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->data.entries[4].user_def, std::nullopt);
  EXPECT_EQ(rig.drained(), std::vector{SdkEvent::user_def_invalid("-")});
}

// The entries are checked in list order and the first refusal decides; later entries are not
// looked at, and a refusal sends nothing.
TEST(StockBatchOps, FirstRefusedEntryDecides) {
  struct Case {
    const char* name;
    std::function<std::optional<GeneralError>(Rig&)> run;
    std::string expected;
  };
  auto error_of = [](auto made) -> std::optional<GeneralError> {
    if (made) return std::nullopt;
    return made.error();
  };
  auto orders_with = [](std::vector<std::pair<std::size_t, std::int64_t>> quantities) {
    auto orders = valid_orders(5);
    for (auto [index, quantity] : quantities) orders[index].quantity = quantity;
    return orders;
  };
  const std::vector<Case> cases = {
      {"place: third order",
       [&](Rig& rig) {
         return error_of(make_batch_place_order(rig.context, kAccount, orders_with({{2, 0}})));
       },
       "Quantity must >= 1, input is 0"},
      {"place: two bad orders, the first in list order",
       [&](Rig& rig) {
         return error_of(make_batch_place_order(rig.context, kAccount, orders_with({{3, 0}, {1, 1500}})));
       },
       "Quantity must be multiply of 1000, input is 1500"},
      {"modify price: nothing to change",
       [&](Rig& rig) {
         return error_of(
             make_batch_modify_price(rig.context, kAccount,
                                     {price_change("7", MarketType::Common, "66", PriceType::Limit),
                                      price_change("8", MarketType::Common, std::nullopt, std::nullopt),
                                      price_change("9", MarketType::Common, "1", PriceType::Market)}));
       },
       "Not enough parameter to modify price"},
      {"modify price: market",
       [&](Rig& rig) {
         return error_of(make_batch_modify_price(
             rig.context, kAccount, {price_change("9", MarketType::Common, "1", PriceType::Market)}));
       },
       "Price should be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto error = c.run(rig);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), c.expected);
  }
}

TEST(StockBatchOps, QuantityRule) {
  struct Case {
    MarketType market;
    std::int64_t quantity;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {MarketType::Odd, 999, ""},
      {MarketType::Odd, 1000, "Quantity must < 1000, input is 1000"},
      {MarketType::IntradayOdd, -5, ""},
      {MarketType::EmgOdd, 1001, "Quantity must < 1000, input is 1001"},
      {MarketType::Emg, 999, ""},
      {MarketType::Emg, 1000, ""},
      {MarketType::Emg, 2000, ""},
      {MarketType::Emg, 1500, "Quantity must be multiply of 1000, input is 1500"},
      {MarketType::Common, 1500, "Quantity must be multiply of 1000, input is 1500"},
      {MarketType::Common, 0, ""},
      {MarketType::Common, -2000, ""},
      {MarketType::Common, 100000000, ""},
      {MarketType::UnDefined, 999, "Quantity must be multiply of 1000, input is 999"},
      {MarketType::UnSupported, 3000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(member_name(c.market)) + " " + std::to_string(c.quantity));
    Rig rig;
    auto made = make_batch_modify_quantity(
        rig.context, kAccount,
        {quantity_change("7", MarketType::Common, 1000), quantity_change("8", c.market, c.quantity)});
    EXPECT_EQ(made ? "" : made.error().display(), c.expected);
  }
}

// Placing checks the account before its first line; the other commands write theirs first. Either
// way a refused account sends nothing and fires no user_def event.
TEST(StockBatchOps, LogLinesAndTheAccountCheck) {
  const std::string account_text =
      R"(account=Account { branch_no: "6460", account: "26", account_type: "stock", name: "Tester" })";
  struct Case {
    const char* name;
    std::function<bool(Rig&)> run;   // made?
    std::vector<std::string> lines;  // the info lines, "<target>|<message>"
  };
  const auto one_order = stock_order("2881", 1000, MarketType::Common, PriceType::Limit, "66");
  const std::string order_text =
      R"([Order { oxtp: NewOrder, market_type: Common, sess: None, date: None, buy_sell: Buy, stock_no: "2881", )"
      R"(price_type: Limit, price: Some("66"), quantity: 1000, time_in_force: ROD, order_type: Stock, )"
      R"(user_def: Some("x") }])";
  auto quantity = quantity_change("7", MarketType::Common, 1000);
  const std::string quantity_text =
      R"([ModifyQuantity { txse: "7", order_no: "x0001", date: "20250102", asty: "1", market_type: Common, )"
      R"(stock_no: "2881", new_quantity: 1000 }])";
  const std::vector<Case> cases = {
      {"place",
       [&](Rig& rig) {
         Order order = one_order;
         order.user_def = "x";
         return bool(make_batch_place_order(rig.context, kAccount, {order}));
       },
       {"client|[batch place order] " + account_text + ", order_array=" + order_text,
        "sdk_core::kavro::kavro_sdk::stock::batch|[batch order] condition=" + order_text}},
      {"modify quantity",
       [&](Rig& rig) { return bool(make_batch_modify_quantity(rig.context, kAccount, {quantity})); },
       {"client|[batch modify volume] " + account_text + ", order_array=" + quantity_text,
        "sdk_core::kavro::kavro_sdk::stock::batch|[batch order] condition=" + quantity_text}},
      {"modify price",
       [&](Rig& rig) { return bool(make_batch_modify_price(rig.context, kAccount, {})); },
       {"client|[batch modify price] " + account_text + ", order_array=[]"}},
      {"cancel",
       [&](Rig& rig) { return bool(make_batch_cancel_order(rig.context, kAccount, {})); },
       {"client|[batch cancel order] " + account_text + ", order_array=[]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool refused : {false, true}) {
      Rig rig;
      if (refused) rig.refusal = GeneralError(KavroError(KavroError::AccountTypeError{}));
      log::ScopedCapture capture;
      EXPECT_EQ(c.run(rig), !refused);
      std::vector<std::string> lines;
      for (const auto& line : capture.sink().lines()) {
        if (line.level == log::Level::Info) lines.push_back(std::string(line.target) + "|" + line.message);
      }
      std::vector<std::string> expected = c.lines;
      if (refused) expected.resize(std::string_view(c.name) == "place" ? 0 : 1);
      EXPECT_EQ(lines, expected) << (refused ? "refused" : "accepted");
      EXPECT_EQ(rig.checked, std::vector<std::string>{"6460-26"});
      EXPECT_TRUE(rig.drained().empty());
    }
  }
}

// The body's own guard of the price changes, below the operations' check.
TEST(StockBatchOps, PriceBodiesRefuseAnEntryWithoutPriceOrType) {
  const auto nothing = price_change("8", MarketType::Common, std::nullopt, std::nullopt);
  auto stock = methods::batch_body_refusal(methods::BatchBody<ModifyPrice>{
      {price_change("7", MarketType::Common, "1", PriceType::Limit), nothing}});
  ASSERT_FALSE(stock);
  EXPECT_EQ(stock.error().display(), "modify price must use new_price");

  models::futopt::FutOptModifyPrice futopt;
  auto refused = methods::batch_body_refusal(methods::BatchBody<models::futopt::FutOptModifyPrice>{{futopt}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "modify price must use new_price");
  futopt.new_price_type = FutOptPriceType::Market;
  EXPECT_TRUE(methods::batch_body_refusal(methods::BatchBody<models::futopt::FutOptModifyPrice>{{futopt}}));
}

// The reply of a batch command: one record per order, each with its own verdict; a reply that
// carries its list is not judged by its status.
TEST(StockBatchOps, ReplyReading) {
  auto records = [](std::string_view list) {
    return R"({"TASystem":{"oprn":"BatXBFTXOrd"},"TAStatus":{"date":"d","time":"t","code":9,"count":0,)"
           R"("cause":"部分失敗"},"XBFTXORDS":{"XBFTXORDS":)" +
           std::string(list) + "}}";
  };
  const std::string accepted = R"({"domn":1,"date":"20250102","txse":"1","comp":6460,"sett":"26","lino":0,)"
                               R"("symb":"2881","ordn":"x"})";
  const std::string refused = R"({"domn":1,"date":"20250102","txse":"2","comp":6460,"sett":"26","lino":0,)"
                              R"("symb":"2330","txec":"餘額不足"})";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // the stock_no of each record, or the error's text
  };
  const std::vector<Case> cases = {
      {"two verdicts", records("[" + accepted + "," + refused + "]"), "2881,2330,"},
      {"empty list", records("[]"), ""},
      {"no list, failure status",
       R"({"TASystem":{"oprn":"BatXBFTXOrd"},"TAStatus":{"date":"d","time":"t","code":9,"count":0,"cause":"拒絕"}})",
       "拒絕"},
      {"no list, success status", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0}})", "查無資料"},
      {"unreadable record", records(R"([{"domn":1}])"),
       "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
      {"not a list", records("{}"),
       "回傳格式解析失敗: 原因 invalid type: map, expected a sequence 請洽所屬營業員"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = parse_response(*util::parse_json(c.body));
    std::string got;
    if (reply) {
      auto results = models::stock::order_results_from_batch_reply(std::move(*reply));
      if (results) {
        for (const auto& r : *results) got += r.stock_no.value_or("?") + ",";
      } else {
        got = results.error().display();
      }
    } else {
      got = reply.error().display();
    }
    EXPECT_EQ(got, c.expected);
  }
  auto futopt = models::futopt::futopt_order_results_from_batch_reply(
      *util::parse_json(R"({"XBFTXORDS":{"XBFTXORDS":[]}})"));
  ASSERT_TRUE(futopt);
  EXPECT_TRUE(futopt->empty());
  auto missing =
      models::futopt::futopt_order_results_from_batch_reply(*util::parse_json(R"({"XBFTXORDS":{}})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "查無資料");
}

TEST(StockBatchOps, BatchResultReading) {
  struct Case {
    const char* name;
    std::string record;
    std::string expected;  // the record's one-line form, or the reader's message
  };
  const std::vector<Case> cases = {
      {"object", R"({"_oxtp":15,"date":"20250102","comp":6460,"sett":"26","txse":"B01","other":[1]})",
       R"(BatchResult { function_type: 15, date: "20250102", branch_no: "6460", account: "26", batch_seq_no: "B01" })"},
      {"array", R"([120,"20250102",6460,"26","B02"])",
       R"(BatchResult { function_type: 120, date: "20250102", branch_no: "6460", account: "26", batch_seq_no: "B02" })"},
      {"comp as text", R"({"_oxtp":15,"date":"d","comp":"6460","sett":"26","txse":"B"})",
       "invalid type: string \"6460\", expected f64"},
      {"oxtp as text", R"({"_oxtp":"15","date":"d","comp":6460,"sett":"26","txse":"B"})",
       "invalid type: string \"15\", expected i32"},
      {"oxtp fraction", R"({"_oxtp":1.5,"date":"d","comp":6460,"sett":"26","txse":"B"})",
       "invalid type: floating point `1.5`, expected i32"},
      {"oxtp beyond 32 bits", R"({"_oxtp":2147483648,"date":"d","comp":6460,"sett":"26","txse":"B"})",
       "invalid value: integer `2147483648`, expected i32"},
      {"txse as number", R"({"_oxtp":15,"date":"d","comp":6460,"sett":"26","txse":1})",
       "invalid type: integer `1`, expected a string"},
      {"missing key", R"({"_oxtp":15,"date":"d","comp":6460,"sett":"26"})", "missing field `txse`"},
      {"repeated key", R"({"_oxtp":15,"date":"d","comp":6460,"sett":"26","txse":"B","txse":"C"})",
       "duplicate field `txse`"},
      {"short array", R"([120,"20250102",6460,"26"])",
       "invalid length 4, expected struct BatchResult with 5 elements"},
      {"long array", R"([120,"20250102",6460,"26","B",1])",
       "invalid length 6, expected fewer elements in array"},
      {"text", R"("B")", "invalid type: string \"B\", expected struct BatchResult"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = util::read_record<BatchResult>(*util::parse_json(c.record));
    EXPECT_EQ(read ? util::single_line(*read) : read.error().message, c.expected);
  }
}

// ---- the batch list and detail through the fake gateway

class StockBatchQueryTest : public kavro::testing::LoggedInSdkTest {};

TEST_F(StockBatchQueryTest, ListThenDetailOfABatch) {
  util::Json list_body = *util::parse_json(
      R"({"XBFTXORDS":{"XBFTXORDS":[{"_oxtp":120,"date":"2025/01/02 ","comp":6461,"sett":"99","txse":"B07"}]}})");
  gw().reply("BatXBFTXOrd", {{"status", util::Json::object()}, {"body", list_body}}, 1);
  auto batches = batch_order_lists(*sdk_, kStock);
  ASSERT_TRUE(batches) << batches.error().display();
  ASSERT_EQ(batches->size(), 1u);
  EXPECT_EQ((*batches)[0].branch_no, "6461");

  util::Json detail_body = *util::parse_json(
      R"({"XBFTXORDS":{"XBFTXORDS":[{"domn":1,"date":"20250102","txse":"1","comp":6460,"sett":"26","lino":0,)"
      R"("symb":"2881"},{"domn":1,"date":"20250102","txse":"2","comp":6460,"sett":"26","lino":0,"symb":"2330"}]}})");
  gw().reply("BatXBFTXOrd", {{"status", util::Json::object()}, {"body", detail_body}}, 1);
  auto orders = batch_order_detail(*sdk_, kStock, (*batches)[0]);
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[1].stock_no, "2330");

  auto frames = gw().wait_frames(2, 5s, {{"oprn", "BatXBFTXOrd"}});
  ASSERT_EQ(frames.size(), 2u);
  const std::string today = util::format_date(util::local_today(), util::DateForm::Compact);
  EXPECT_EQ(frames[0].params.dump(), R"({"_json":1,"_oxtp":"120","clerk":"32801","comp":"6460","date":")" +
                                         today + R"(","domn":"1","sbdm":"0","sett":"26"})");
  // The batch's date as the list gave it, its number as "txse", and the account argument's part.
  EXPECT_EQ(frames[1].params.dump(),
            R"({"_json":1,"_oxtp":"100","clerk":"32801","comp":"6460","date":"2025/01/02 ","domn":"1",)"
            R"("sbdm":"0","sett":"26","txse":"B07"})");
  EXPECT_TRUE(capture_.sink().contains("[batch order list] account=", "client"));
  EXPECT_TRUE(capture_.sink().contains("[batch_order_list]: ", "client"));
  EXPECT_TRUE(capture_.sink().contains("[batch order detail] account=", "client"));
  EXPECT_TRUE(capture_.sink().contains("[batch_order_result]: ", "client"));
}

// A batch command's reply carries the gateway's verdict on each order in its records. One with no
// record is the verdict on the whole command: a failing status is the command's failure with the
// gateway's cause, whatever shape the empty list has; records are read as they came.
TEST_F(StockBatchQueryTest, ARefusedBatchCommandWithoutRecordsFails) {
  using Read = std::function<std::expected<std::size_t, GeneralError>(util::Json)>;
  auto reader = [](auto made) -> Read {
    EXPECT_TRUE(made) << made.error().display();
    return [read = made->read](util::Json reply) -> std::expected<std::size_t, GeneralError> {
      auto results = read(std::move(reply));
      if (!results) return std::unexpected(results.error());
      return results->size();
    };
  };
  const std::vector<std::pair<const char*, Read>> commands = {
      {"stock place", reader(batch_place_order(*sdk_, kStock, {limit_order()}))},
      {"stock quantity", reader(batch_modify_quantity(*sdk_, kStock, {}))},
      {"stock price", reader(batch_modify_price(*sdk_, kStock, {}))},
      {"stock cancel", reader(batch_cancel_order(*sdk_, kStock, {}))},
      {"futopt place", reader(futopt::batch_place_futopt_order(*sdk_, kFutopt, {}))},
      {"futopt lot", reader(futopt::batch_modify_lot(*sdk_, kFutopt, {}))},
      {"futopt price", reader(futopt::batch_modify_price(*sdk_, kFutopt, {}))},
      {"futopt cancel", reader(futopt::batch_cancel(*sdk_, kFutopt, {}))},
  };
  const std::string refused =
      R"("TAStatus":{"date":"d","time":"t","code":9,"count":0,"cause":"批次拒絕：超過額度"})";
  const std::string accepted = R"("TAStatus":{"date":"d","time":"t","code":0,"count":0})";
  const std::string record = R"({"domn":1,"date":"20250102","txse":"1","comp":6460,"sett":"26","lino":0})";
  auto body = [](const std::string& status, const std::string& list) {
    return R"({"TASystem":{"oprn":"BatXBFTXOrd"},)" + status + (list.empty() ? "" : "," + list) + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // the number of records, or the error's text
  };
  const std::vector<Case> cases = {
      {"refused, no inner list", body(refused, R"("XBFTXORDS":{})"), "批次拒絕：超過額度"},
      {"refused, null", body(refused, R"("XBFTXORDS":null)"), "批次拒絕：超過額度"},
      {"refused, null list", body(refused, R"("XBFTXORDS":{"XBFTXORDS":null})"), "批次拒絕：超過額度"},
      {"refused, empty list", body(refused, R"("XBFTXORDS":{"XBFTXORDS":[]})"), "批次拒絕：超過額度"},
      {"refused, no member", body(refused, ""), "批次拒絕：超過額度"},
      {"no data, empty list",
       body(R"("TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":"-2200","cause":"查無委託"})",
            R"("XBFTXORDS":{"XBFTXORDS":[]})"),
       "查無委託"},
      {"refused, with records", body(refused, R"("XBFTXORDS":{"XBFTXORDS":[)" + record + "]}"), "1"},
      {"accepted, empty list", body(accepted, R"("XBFTXORDS":{"XBFTXORDS":[]})"), "0"},
      {"accepted, no inner list", body(accepted, R"("XBFTXORDS":{})"), "查無資料"},
  };
  for (const Case& c : cases) {
    for (const auto& [command, read] : commands) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      auto reply = parse_response(*util::parse_json(c.body));
      std::string got;
      if (!reply) {
        got = reply.error().display();
      } else {
        auto results = read(std::move(*reply));
        got = results ? std::to_string(*results) : results.error().display();
      }
      EXPECT_EQ(got, c.expected);
    }
  }
  EXPECT_TRUE(gw().frames({{"oprn", "BatXBFTXOrd"}}).empty());  // only made, never sent
}

TEST_F(StockBatchQueryTest, RepliesWithoutAListAndFailures) {
  const BatchResult batch{100, "20250102", "6460", "26", "B01"};
  struct Case {
    const char* name;
    util::Json action;
    std::string expected;  // number of records, or the error's text
  };
  const std::vector<Case> cases = {
      {"no list", {{"status", util::Json::object()}}, "0"},
      {"no list object",
       {{"status", util::Json::object()}, {"body", {{"XBFTXORDS", util::Json::object()}}}},
       "0"},
      {"no data", {{"status", {{"code", 7}, {"erro", "-2200"}, {"cause", "查無批次"}}}}, "查無批次"},
      {"failure", {{"status", {{"code", 9}, {"cause", "系統忙碌"}}}}, "系統忙碌"},
      {"unreadable",
       {{"status", util::Json::object()}, {"body", *util::parse_json(R"({"XBFTXORDS":{"XBFTXORDS":[1]}})")}},
       "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw().reply("BatXBFTXOrd", c.action, 2);
    auto text_of = [](const auto& result) -> std::string {
      if (!result)
        return result.error().display().starts_with("回傳格式解析失敗") ? "unreadable"
                                                                        : result.error().display();
      return std::to_string(result->size());
    };
    EXPECT_EQ(text_of(batch_order_lists(*sdk_, kStock)), c.expected) << "list";
    EXPECT_EQ(text_of(batch_order_detail(*sdk_, kStock, batch)), c.expected) << "detail";
  }
  // A futures/options account is refused before anything is sent.
  const auto sent = gw().frames({{"oprn", "BatXBFTXOrd"}}).size();
  auto refused = batch_order_lists(*sdk_, kFutopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "帳號類別錯誤");
  EXPECT_EQ(gw().frames({{"oprn", "BatXBFTXOrd"}}).size(), sent);
}

}  // namespace batch_tests

}  // namespace
}  // namespace kavro::kavro_sdk::stock

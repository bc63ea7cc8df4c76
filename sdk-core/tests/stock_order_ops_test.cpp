// The single stock-order operations: what they log, check, repair and refuse, the frames they
// send (byte for byte), and the reading of the replies, up to a round trip through the fake
// gateway.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cert.h"
#include "fake_gateway.h"
#include "pki.h"
#include "kavro/kavro_sdk/stock/order.h"
#include "kavro/methods/frame.h"
#include "logging/log.h"
#include "util/channel.h"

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
  OrderResult order;
  order.date = "20250102";
  order.seq_no = "00000000007";
  order.branch_no = "6460";
  order.account = "26";
  order.order_no = "x0001";
  order.market_type = MarketType::Common;
  order.stock_no = "2881";
  order.price_type = PriceType::Limit;
  return order;
}

// A context as the SDK object gives it after a login: the stock default with its clerk.
struct Rig {
  std::optional<GeneralError> refusal;
  std::vector<std::string> checked;
  Receiver<SdkEvent> events;
  StockOrderContext context;

  Rig() {
    auto [sender, receiver] = make_channel<SdkEvent>();
    events = std::move(receiver);
    context.events = std::move(sender);
    context.default_stock_common = methods::stock_contract_defaults();
    context.default_stock_common.clerk = "32800";
    context.check_account = [this](const Account& account) -> std::expected<void, GeneralError> {
      checked.push_back(account.branch_no + "-" + account.account);
      if (refusal) return std::unexpected(*refusal);
      return {};
    };
  }
  std::vector<SdkEvent> drained() {
    auto all = events.drain();
    return {all.begin(), all.end()};
  }
};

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
std::expected<transport::PendingCall, GeneralError> dispatched(const StockOrderContext& context,
                                                               const std::expected<Command, GeneralError>& made) {
  if (!made) return std::unexpected(made.error());
  return dispatch_signed(context, signed_of(*made).sign);
}

// The order path's reply road: the wait with its status check, then the stock order record.
std::expected<OrderResult, GeneralError> wait_order_result(transport::PendingCall& pending) {
  auto reply = wait_order_reply(pending);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return models::stock::order_result_from_reply(std::move(*reply));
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
         auto modify = models::stock::make_modify_price_from_result(working_order(), std::nullopt, std::nullopt);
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
            "[委託單資訊] 自訂欄位長度超過10位元，您的文字[abcdefghijkl]，系統將進行自動截取；請檢視自訂欄位的長度。");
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
  EXPECT_EQ(info[1],
            R"([modify_price] order=ModifyPrice { txse: "00000000007", order_no: "x0001", date: "20250102", )"
            R"(asty: "1", price_type: Limit, stock_no: "2881", new_price: Some("10"), new_price_type: Some(Limit), )"
            R"(market_type: Common },is_async=false)");
  EXPECT_EQ(info[2],
            R"([modify_quantity] order=ModifyQuantity { txse: "00000000007", order_no: "x0001", )"
            R"(date: "20250102", asty: "1", market_type: Common, stock_no: "2881", new_quantity: 1000 }, )"
            R"(is_async=false)");
  EXPECT_TRUE(info[3].starts_with("[cancel_order] order=OrderResult { function_type: None, date: \"20250102\", "))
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
    std::expected<util::Json, GeneralError> delivered;
    std::string expected;  // the stock_no read, or the error's display text
  };
  auto body = [](const std::string& text) -> std::expected<util::Json, GeneralError> {
    return *util::parse_json(text);
  };
  const std::string ok_status = R"("TAStatus":{"date":"d","time":"t","code":0,"count":1})";
  const std::vector<Case> cases = {
      {"success", body(R"({"TASystem":{"oprn":"SetXBFTXOrd"},)" + ok_status + R"(,"XBFTXORD":)" + record + "}"),
       "2881"},
      {"no status", body(R"({"XBFTXORD":)" + record + "}"), "2881"},
      {"erro 0", body(R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1,"erro":"0"},"XBFTXORD":)" + record +
                      "}"),
       "2881"},
      {"failure status", body(R"({"TAStatus":{"date":"d","time":"t","code":5,"count":0,"cause":"餘額不足"},)"
                              R"("XBFTXORD":)" + record + "}"),
       "餘額不足"},
      {"failure erro", body(R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":"","cause":"x"}})"), "x"},
      {"failure without cause", body(R"({"TAStatus":{"date":"d","time":"t","code":9,"count":0,"cause":null}})"), ""},
      {"no data", body(R"({"TAStatus":{"date":"d","time":"t","code":7,"count":0,"erro":"-2200","cause":"無"}})"),
       "無"},
      {"nonce-like order failure", body(R"({"TASystem":{"oprn":"SetXBFTXOrd"},"TAStatus":{"date":"d","time":"t",)"
                                        R"("code":1101,"count":0,"cause":"bad nonce"}})"),
       "bad nonce"},
      {"success without record", body(R"({)" + ok_status + "}"), "查無資料"},
      {"unreadable record", body(R"({"XBFTXORD":{"domn":1}})"), "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
      {"connection closed", std::unexpected(GeneralError(ConnectionClosed{})),
       "Unable to make method calls because underlying connection is closed"},
  };
  auto registry = std::make_shared<transport::WaitingCallRegistry>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = registry->register_call("1");
    ASSERT_TRUE(registry->resolve_call("1", c.delivered));
    auto result = wait_order_result(pending);
    EXPECT_EQ(result ? result->stock_no.value_or("?") : result.error().display(), c.expected);
  }
}

// ---- through the fake gateway

auto* const kGatewayEnvironment = ::testing::AddGlobalTestEnvironment(new kavro::testing::FakeGatewayEnvironment);

struct Connected {
  std::unique_ptr<WsConnector> connector;
  std::mutex mutex;
  Receiver<CallbackMessage> callbacks;
  Receiver<SdkEvent> events;
};

std::unique_ptr<Connected> connect(kavro::testing::FakeGateway& gw) {
  auto out = std::make_unique<Connected>();
  auto [callback_sender, callback_receiver] = make_channel<CallbackMessage>();
  auto [event_sender, event_receiver] = make_channel<SdkEvent>();
  out->callbacks = std::move(callback_receiver);
  out->events = std::move(event_receiver);
  out->connector = ws_connector_new(gw.wss_url(), std::nullopt, kSdkCallTimeout, std::move(callback_sender),
                                    std::move(event_sender));
  if (auto ok = ws_connect(*out->connector); !ok) {
    ADD_FAILURE() << ok.error().display();
    return nullptr;
  }
  return out;
}

TEST(StockOrderGateway, OrdersRoundTripAndRepliesMatchTheirCalls) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  ASSERT_TRUE(gw.reset());
  gw.trust_test_ca();
  auto conn = connect(gw);
  ASSERT_TRUE(conn);
  Rig rig;
  rig.context.connector = conn->connector.get();
  rig.context.connector_mutex = &conn->mutex;

  const std::string record = R"({"domn":1,"date":"20250102","txse":"${requestID}","comp":6460,"sett":"26",)"
                             R"("lino":0,"sess":0,"symb":"2881","txsh":2000,"txex":0})";
  // The first answer comes late, so the replies cross.
  ASSERT_TRUE(gw.reply("SetXBFTXOrd",
                       {{"header_raw", R"({"_oprn":"SetXBFTXOrd","_requestID":"${requestID}","Z":0,"_code":0})"},
                        {"body_raw", R"({"TAStatus":{"date":"d","time":"t","code":0,"count":1},"XBFTXORD":)" + record +
                                         "}"},
                        {"delay_ms", 300}},
                       1));
  ASSERT_TRUE(gw.reply("SetXBFTXOrd",
                       {{"status", {{"code", 5}, {"cause", "委託失敗"}}}}, 1));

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
  EXPECT_EQ(frames[0].data, methods::frame_text(methods::prepare_request(methods::kOrderCommand,
                                                                         *place, nullptr),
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
  ASSERT_TRUE(gw.reset());
  gw.trust_test_ca();
  auto conn = connect(gw);
  ASSERT_TRUE(conn);
  auto generation = [&] {
    auto& shared = *conn->connector->shared();
    std::lock_guard lock(shared.generation_mutex);
    return shared.generation;
  };
  Rig rig;
  rig.context.connector = conn->connector.get();
  rig.context.connector_mutex = &conn->mutex;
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
  EXPECT_EQ(frames[0].request_id, sent->call_id());
  EXPECT_EQ(gw.frames({{"oprn", "SetXBFTXOrd"}}).size(), 1u);  // the refused one never went out
  ws_disconnect(*conn->connector);
}

}  // namespace
}  // namespace kavro::kavro_sdk::stock

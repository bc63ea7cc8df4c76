// The order-query requests and the four stock queries: the request records' members, the frames the
// queries send (byte for byte), the date rules and refusals, the log lines, and the reading of the
// replies through the fake gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "kavro/kavro_sdk/stock/order_result.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/order_query.h"
#include "logging/log.h"
#include "sdk_rigs.h"
#include "util/channel.h"
#include "util/dates.h"

namespace kavro::kavro_sdk::stock::order_result {
namespace {

using models::auth::Account;
using namespace std::chrono_literals;

// Branch and account reach the frames as "comp":"6460" and "sett":"26", and LogLines spells out
// all four members, so a changed value here has to be changed in those expected texts too.
const Account kAccount{"6460", "26", "stock", "Tester"};

// Noon UTC: the local date is this day in every time zone within eleven hours of UTC.
constexpr std::string_view kToday = "20310715";
// Midnight UTC of 15 July 2031 plus twelve hours. The day must stay the same as kToday and as the
// "20310715" written out in the expected bodies and frames, since tests that set this clock
// compare today's date as text.
std::chrono::system_clock::time_point noon_of_today() {
  using namespace std::chrono;
  return sys_days(year(2031) / July / day(15)) + hours(12);
}

using Rig = kavro::testing::StockOrderContextRig;

// Turns a record into its exact JSON text, so a comparison sees the type of a value as well as its
// presence: "1" and 1 differ, and an absent optional must leave no key behind. The expected texts
// list the keys in sorted order, because that is how the dump writes them.
template <typename Record>
std::string members_of(const Record& record) {
  return util::write_record(record).dump();
}

// Compares the bodies alone, before a context adds the account and routing members. The clock has
// to be set before the table is built, because the two today's-orders bodies take no date from the
// caller and read the current day while the initializer runs.
TEST(OrderQueryRequests, EachRecordWritesItsMembers) {
  util::ScopedClock clock(noon_of_today());
  methods::FutOptOrderResultRequest futopt_option;
  futopt_option.market_type = FutOptMarketType::Option;
  methods::FutOptOrderResultRequest futopt_all;
  futopt_all.market_type2 = std::vector<std::int32_t>{1, 2, 31, 32};
  // Copied after the market list was set, so this record holds both market_type and market_type2.
  // Both would be written under the key lino; the expected text shows the list [1,2,31,32] and no
  // "2".
  methods::FutOptOrderResultRequest futopt_both = futopt_all;
  futopt_both.market_type = FutOptMarketType::Option;
  futopt_both.date = "20250102";
  futopt_both.verb = "1";
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  };
  // The same key can carry different types. Today's orders with details write _verb as the text
  // "1", order history writes the number 1, and a single futures/options market is the text "2"
  // where a market list holds numbers. The batch records write no _zero at all.
  const std::vector<Case> cases = {
      {"today's orders", members_of(methods::build_stock_query_body(std::nullopt)),
       R"({"_zero":0,"date":"20310715"})"},
      {"today's orders with details", members_of(methods::build_stock_query_body("1")),
       R"({"_verb":"1","_zero":0,"date":"20310715"})"},
      {"order history: the flag as a number",
       members_of(methods::OrderHistoryRequest{"20250101", "20250102"}),
       R"({"_verb":1,"_zero":0,"date":"20250101","date1":"20250102"})"},
      {"fills without an end date", members_of(methods::DealtHistoryRequest{"20250101", std::nullopt}),
       R"({"_zero":0,"date":"20250101"})"},
      {"batch list", members_of(methods::BatchOrderListRequest{Oxtp::BatchOrderList, "20250101"}),
       R"({"_oxtp":"120","date":"20250101"})"},
      {"batch detail", members_of(methods::BatchOrderDetailRequest{Oxtp::BatchOrderDetail, "20250101", "B7"}),
       R"({"_oxtp":"100","date":"20250101","txse":"B7"})"},
      {"futopt results, nothing set", members_of(methods::FutOptOrderResultRequest{}), R"({"_zero":0})"},
      {"futopt results, one market", members_of(futopt_option), R"({"_zero":0,"lino":"2"})"},
      {"futopt results, all markets", members_of(futopt_all), R"({"_zero":0,"lino":[1,2,31,32]})"},
      {"futopt results, both: the list wins", members_of(futopt_both),
       R"({"_verb":"1","_zero":0,"date":"20250102","lino":[1,2,31,32]})"},
      {"futopt fills",
       members_of(
           methods::futopt::DealtHistoryRequest{FutOptMarketType::FutureNight, "20250101", std::nullopt}),
       R"({"_zero":0,"date":"20250101","lino":"31"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

// Gives a built command or its refusal as one string, so a single table can hold both outcomes.
// The error is tested first because an expected without a value must not be dereferenced. The
// fixed id "7" becomes _requestID and keeps the frame text repeatable.
template <typename Command>
std::string frame_of(const methods::RequestType& type, const std::expected<Command, GeneralError>& command) {
  if (!command) return "error: " + command.error().display();
  return methods::frame_text(methods::prepare_request(type, *command, nullptr), "7");
}

// Builds frames without sending them. A frame is the header object followed directly by the body
// object, with nothing in between, so each expected text is a header string plus a body string.
TEST(StockOrderQuery, GoldenFrames) {
  util::ScopedClock clock(noon_of_today());
  Rig rig;
  // Orders and fills share the interface and differ in _oprn. Today's orders and order history use
  // this same header, so the body alone tells them apart.
  const std::string orders = R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"7"})";
  const std::string fills = R"({"_intf":"ICPXBF","_oprn":"GetXBFTXFIL","_requestID":"7"})";
  // The members around the dates are split in two because keys are written in sorted order: date
  // and date1 fall after comp and before domn. A new body member has to go into the expected text
  // at its sorted place.
  const std::string common = R"("clerk":"32800","comp":"6460",)";
  const std::string routing = R"("domn":"1","sbdm":"0","sett":"26")";
  auto history = [&](std::string start, std::optional<std::string> end) {
    return frame_of(methods::kGetOrderQuery, make_order_history_query(rig.context, kAccount, start, end));
  };
  // Unlike the history helper, the start date is optional here: a fill query without one asks for
  // today.
  auto filled = [&](std::optional<std::string> start, std::optional<std::string> end) {
    return frame_of(methods::kGetFilledQuery, make_filled_history_query(rig.context, kAccount, start, end));
  };
  struct Case {
    const char* name;
    std::string frame;
    std::string expected;
  };
  // Dates are sent as eight digits whatever form came in: "2025/1/2" is padded to "20250102". The
  // limit counts days from start to end: 2 January to 1 February is 30 and passes, 2 February is
  // 31 and is refused, and an end before the start passes. Hyphens and days that do not exist,
  // such as 30 February, give the date error in place of a frame.
  const std::vector<Case> cases = {
      {"today's orders",
       frame_of(methods::kGetOrderQuery, make_order_results_query(rig.context, kAccount, false)),
       orders + R"({"_json":1,"_zero":0,)" + common + R"("date":"20310715",)" + routing + "}"},
      {"today's orders with details",
       frame_of(methods::kGetOrderQuery, make_order_results_query(rig.context, kAccount, true)),
       orders + R"({"_json":1,"_verb":"1","_zero":0,)" + common + R"("date":"20310715",)" + routing + "}"},
      {"history: slash start, compact end 30 days later", history("2025/1/2", "20250201"),
       orders + R"({"_json":1,"_verb":1,"_zero":0,)" + common + R"("date":"20250102","date1":"20250201",)" +
           routing + "}"},
      {"history: end before start passes", history("20250301", "2025/02/01"),
       orders + R"({"_json":1,"_verb":1,"_zero":0,)" + common + R"("date":"20250301","date1":"20250201",)" +
           routing + "}"},
      {"history without an end date", history("20250102", std::nullopt),
       orders + R"({"_json":1,"_verb":1,"_zero":0,)" + common + R"("date":"20250102",)" + routing + "}"},
      {"history: end 31 days after start", history("20250102", "20250202"),
       "error: Maximum query period is 30 days. Please adjust the parameters."},
      {"history: hyphens", history("2025-01-02", std::nullopt), "error: 日期格式錯誤"},
      {"fills without dates: today", filled(std::nullopt, std::nullopt),
       fills + R"({"_json":1,"_zero":0,)" + common + R"("date":"20310715",)" + routing + "}"},
      {"fills with an end date only: today, never compared", filled(std::nullopt, "2001/01/01"),
       fills + R"({"_json":1,"_zero":0,)" + common + R"("date":"20310715","date1":"20010101",)" + routing +
           "}"},
      {"fills over a range", filled("2025/01/02", "2025/01/31"),
       fills + R"({"_json":1,"_zero":0,)" + common + R"("date":"20250102","date1":"20250131",)" + routing +
           "}"},
      {"fills: an end date that does not read", filled(std::nullopt, "20250230"), "error: 日期格式錯誤"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame, c.expected);
  }
}

// Without a connector a query that passes its checks ends in ConnectionClosed; one that is refused
// ends with its refusal, so it never reached the send.
TEST(StockOrderQuery, RefusalsComeFirstAndSendNothing) {
  const std::string closed = "Unable to make method calls because underlying connection is closed";
  // Generic because order and fill queries return different types. The success text matches none
  // of the expected values, so a query that unexpectedly succeeds fails its case.
  auto text_of = [](const auto& result) {
    return result ? std::string("sent nothing?") : result.error().display();
  };
  // The query is held as a function, not as a finished result, because the loop must first put the
  // refusal into the rig that the query then runs against.
  struct Case {
    const char* name;
    std::optional<GeneralError> refusal;
    std::function<std::string(const StockOrderContext&)> run;
    std::string expected;
  };
  const GeneralError wrong_account(KavroError(KavroError::AccountTypeError{}));
  const GeneralError no_permission(KavroError::permission_denied(PermissionModule::StockTrading));
  // The first case pairs an account refusal with the unreadable date "bad"; getting the account
  // text back shows that the account is checked before the dates. The fill range from 1 January to
  // 1 February is 31 days and is refused, while the history range to 31 January is 30 days and
  // gets as far as the send.
  const std::vector<Case> cases = {
      {"account hides a date error", wrong_account,
       [&](const StockOrderContext& c) { return text_of(order_history(c, kAccount, "bad", std::nullopt)); },
       "帳號類別錯誤"},
      {"permission", no_permission,
       [&](const StockOrderContext& c) { return text_of(get_order_results_detail(c, kAccount)); },
       "此 API KEY 未授權該功能"},
      {"fills: account", wrong_account,
       [&](const StockOrderContext& c) {
         return text_of(filled_history(c, kAccount, std::nullopt, std::nullopt));
       },
       "帳號類別錯誤"},
      {"fills: range", std::nullopt,
       [&](const StockOrderContext& c) {
         return text_of(filled_history(c, kAccount, "20250101", "20250201"));
       },
       "Maximum query period is 30 days. Please adjust the parameters."},
      {"today's orders pass to the send", std::nullopt,
       [&](const StockOrderContext& c) { return text_of(get_order_results(c, kAccount)); }, closed},
      {"history passes to the send", std::nullopt,
       [&](const StockOrderContext& c) {
         return text_of(order_history(c, kAccount, "20250101", "20250131"));
       },
       closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps one case's refusal from leaking into the next.
    Rig rig;
    rig.refusal = c.refusal;
    EXPECT_EQ(c.run(rig.context), c.expected);
  }
}

// The rig has no connection, so the four calls fail and their results are dropped; what counts is
// the lines they leave. The capture has to exist before the first call, and the clock makes the
// date in the last line predictable.
TEST(StockOrderQuery, LogLines) {
  util::ScopedClock clock(noon_of_today());
  Rig rig;
  log::ScopedCapture capture;
  (void)get_order_results_detail(rig.context, kAccount);
  (void)order_history(rig.context, kAccount, "2025/01/02", "20250131");
  (void)order_history(rig.context, kAccount, "20250102", std::nullopt);
  (void)filled_history(rig.context, kAccount, std::nullopt, "20250131");
  // Keeps the info lines of the target "client", so lines from other targets or levels cannot
  // shift the indexes checked below.
  std::vector<std::string> info;
  for (const auto& line : capture.sink().lines()) {
    if (line.target == "client" && line.level == log::Level::Info) info.push_back(line.message);
  }
  const std::string account =
      R"(Account { branch_no: "6460", account: "26", account_type: "stock", name: "Tester" })";
  // Six lines come from four calls: the detail query and the fill query write two each, the two
  // history queries one each. This is an ASSERT because the checks below index into the list.
  ASSERT_EQ(info.size(), 6u);
  EXPECT_EQ(info[0], "[get_order_results] account=" + account);
  EXPECT_TRUE(info[1].starts_with("[order_result]: ")) << info[1];  // written though the call failed
  // The dates appear as the caller wrote them, slashes included, not in the eight-digit form that
  // goes into the frame.
  EXPECT_EQ(info[2], "[order_history] account=" + account + R"(, date=2025/01/02, date1=Some("20250131"))");
  EXPECT_EQ(info[3], "[order_history] account=" + account + ", date=20250102, date1=None");
  EXPECT_EQ(info[4], "[filled] account=" + account + R"(, date=None, date1=Some("20250131"))");
  // The start date was left out, so this line shows the day the query settled on, where the line
  // before it shows the argument as None.
  EXPECT_EQ(info[5], "[dealt history] date=" + std::string(kToday));
}

// ---- through the fake gateway

const std::string kOrder =
    R"({"domn":1,"date":"20250102","txse":"1","comp":6460,"sett":"26","lino":0,"sess":0})";
// Holds no txse and no clor; a fill record reads without them. The quantity 1000 under agsh is the
// number that fills_summary prints.
const std::string kFill =
    R"({"date":"20250102","comp":6460,"sett":"26","comm":"x0001","symb":"2881","losh":1,"txtr":0,)"
    R"("fxse":"f1","agpr":35.2,"agsh":1000,"fxpr":35,"fxtm":"09:00:01"})";

// Folds a result into one comparable text: the error's display, or the number of orders followed
// by one entry per order. An order without details prints "none", while one with an empty detail
// list would print 0, so the two stay distinct.
std::string orders_summary(
    const std::expected<std::vector<models::stock::OrderResult>, GeneralError>& result) {
  if (!result) return result.error().display();
  std::string out = std::to_string(result->size()) + " orders, details:";
  for (const auto& order : *result)
    out += order.details ? " " + std::to_string(order.details->size()) : " none";
  return out;
}

// Lists the quantities in reply order, so two copies of kFill give "2 fills: 1000 1000".
std::string fills_summary(const std::expected<std::vector<models::stock::FilledData>, GeneralError>& result) {
  if (!result) return result.error().display();
  std::string out = std::to_string(result->size()) + " fills:";
  for (const auto& fill : *result) out += " " + std::to_string(fill.filled_qty);
  return out;
}

// Runs the public queries over a real connection to the gateway that the test environment shares,
// and checks how a reply becomes a list or an error. Both statuses and bodies are varied, since
// either can decide the outcome.
TEST(StockOrderQueryGateway, RepliesReadIntoListsOrTheirErrors) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  auto conn = kavro::testing::connected_rig(gw);
  ASSERT_TRUE(conn);
  Rig rig;
  // Gives the rig's context the open connection; without it the queries would end in the
  // connection-closed error before a reply could be read.
  rig.send_through(*conn);

  auto body = [](const std::string& text) { return nlohmann::json::parse(text); };
  // The list sits under two nested keys of the same name. The argument is raw JSON text, which
  // lets a case pass something that is not a list, such as null.
  auto orders = [&](const std::string& list) { return body(R"({"XBFTXORDS":{"XBFTXORDS":)" + list + "}}"); };
  const std::string detail = R"({"tttp":15,"tttm":"09:00:01","ttra":66.5})";
  // The queries are wrapped in functions because they must run after the loop has set the
  // gateway's reply for the case.
  auto today = [&] { return orders_summary(get_order_results(rig.context, kAccount)); };
  auto today_detailed = [&] { return orders_summary(get_order_results_detail(rig.context, kAccount)); };
  auto history = [&] {
    return orders_summary(order_history(rig.context, kAccount, "20250102", std::nullopt));
  };
  auto fills = [&] {
    return fills_summary(filled_history(rig.context, kAccount, std::nullopt, std::nullopt));
  };
  struct Case {
    const char* name;
    std::string oprn;
    nlohmann::json action;
    std::function<std::string()> run;
    std::string expected;
  };
  // To add details, the order's closing brace is cut off with substr, the detail key is appended,
  // and "]}}]" then closes the detail list, its wrapper, the order and the order list. An empty
  // list succeeds with 0 orders, but a missing inner key is the no-data error. Where a status
  // carries a cause and an error, the cause becomes the displayed text; for fills the erro value
  // is enough without a code. A bad record fails the whole reply, a bad detail just drops that
  // order's details.
  const std::vector<Case> cases = {
      {"orders in reply order",
       "GetXBFTXOrd",
       {{"status", nlohmann::json::object()}, {"body", orders("[" + kOrder + "," + kOrder + "]")}},
       today,
       "2 orders, details: none none"},
      {"details read in either query",
       "GetXBFTXOrd",
       {{"body", orders("[" + kOrder.substr(0, kOrder.size() - 1) + R"(,"XBFTXSTTS":{"XBFTXSTTS":[)" +
                        detail + "," + detail + "]}}]")}},
       today,
       "1 orders, details: 2"},
      {"a malformed detail leaves that order without details",
       "GetXBFTXOrd",
       {{"body", orders("[" + kOrder.substr(0, kOrder.size() - 1) +
                        R"(,"XBFTXSTTS":{"XBFTXSTTS":[{"tttp":"x"}]}},)" + kOrder + "]")}},
       today_detailed,
       "2 orders, details: none none"},
      {"empty list",
       "GetXBFTXOrd",
       {{"status", nlohmann::json::object()}, {"body", orders("[]")}},
       history,
       "0 orders, details:"},
      {"no-data status",
       "GetXBFTXOrd",
       {{"status", {{"code", 1}, {"erro", "-2200"}, {"cause", "查無委託資料"}}}},
       today,
       "查無委託資料"},
      {"failure status",
       "GetXBFTXOrd",
       {{"status", {{"code", 5}, {"cause", "系統忙碌"}}}},
       history,
       "系統忙碌"},
      {"outer list key without the inner one",
       "GetXBFTXOrd",
       {{"status", nlohmann::json::object()}, {"body", body(R"({"XBFTXORDS":{}})")}},
       today,
       "查無資料"},
      {"a record that does not read",
       "GetXBFTXOrd",
       {{"body", orders(R"([{"domn":1}])")}},
       today_detailed,
       "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
      {"a list that is no list",
       "GetXBFTXOrd",
       {{"body", orders("null")}},
       history,
       "回傳格式解析失敗: 原因 invalid type: null, expected a sequence 請洽所屬營業員"},
      {"fills",
       "GetXBFTXFIL",
       {{"status", nlohmann::json::object()},
        {"body", body(R"({"XBFTXFILS":{"XBFTXFILS":[)" + kFill + "," + kFill + "]}}")}},
       fills,
       "2 fills: 1000 1000"},
      {"a malformed second fill fails them all",
       "GetXBFTXFIL",
       {{"body", body(R"({"XBFTXFILS":{"XBFTXFILS":[)" + kFill + R"(,{"date":"d"}]}})")}},
       fills,
       "回傳格式解析失敗: 原因 missing field `comp` 請洽所屬營業員"},
      {"no fill list", "GetXBFTXFIL", {{"status", nlohmann::json::object()}}, fills, "查無資料"},
      {"fills: no-data status",
       "GetXBFTXFIL",
       {{"status", {{"erro", "-2200"}, {"cause", "查無成交"}}}},
       fills,
       "查無成交"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gateway keeps the frames of earlier cases, so the check below compares against this
    // count and not against a fixed number.
    const auto before = gw.frames({{"oprn", c.oprn}}).size();
    // The reply has to be in place before the query runs, because the query waits for it and
    // returns its result within the same call.
    ASSERT_TRUE(gw.reply(c.oprn, c.action, 1));
    EXPECT_EQ(c.run(), c.expected);
    EXPECT_EQ(gw.frames({{"oprn", c.oprn}}).size(), before + 1);  // one request, of the right operation
  }
  // Closes the connection this test opened; the gateway itself belongs to the environment and is
  // merely referenced here.
  ws_disconnect(*conn->connector);
}

}  // namespace
}  // namespace kavro::kavro_sdk::stock::order_result

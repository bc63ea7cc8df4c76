// The incoming-message handler, driven through its reply router without a socket.

#include "kavro/message_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavro/push_records.h"
#include "logging/log.h"
#include "util/json.h"

namespace kavro {
namespace {

using kavro::SdkEvent;
using namespace std::chrono_literals;

// Puts the header object and the body side by side with no separator, so one text holds two JSON
// documents. The id is pasted in unescaped and the body is not checked, which lets a test send a
// cut-off body behind a header that still names its call.
std::string reply_text(const std::string& id, const std::string& body) {
  return R"({"_oprn":"GetXBFTXOrd","_requestID":")" + id + R"(","Z":0,"_code":0,"_mesg":"","_time":"t"})" +
         body;
}
// The topic is appended to a fixed prefix, so "XBFTXORD" gives "_t":"ICP.XBF.XBFTXORD". There is
// no "_requestID", hence no call to settle, and the router passes such a text on to the handler.
std::string notice_text(const std::string& topic, const std::string& body) {
  return R"({"_c":"C","_t":"ICP.XBF.)" + topic + R"(","U":"u"})" + body;
}
// Carries a "_code" and "_time" as a reply does but no "_requestID", so it also travels to the
// handler's channel instead of to a call.
std::string system_text(const std::string& body) {
  return R"({"_c":"SYS","_t":"SYS.TAPassport","Z":0,"_code":0,"_time":"t"})" + body;
}

// One handler thread behind a reply router that the test feeds, as a connection's I/O thread
// does. The handler belongs to generation 1; the test may move the connector's generation on to
// make it stale.
class HandlerRig {
 public:
  // Starts the connector as connected so that a test can tell whether the handler cleared the
  // flag. The argument sets only the connector's generation; the handler is given the fixed 1
  // below, so passing 2 makes it stale from its first message.
  explicit HandlerRig(std::uint64_t connector_generation = 1) {
    shared = std::make_shared<ConnectorShared>();
    shared->connected = true;
    shared->generation = connector_generation;
    auto [stop_tx, stop_rx] = make_channel<HandlerStop>();
    auto [transport_tx, transport_rx] = make_channel<HandlerMessage>();
    auto [event_tx, event_rx] = make_channel<SdkEvent>();
    auto [callback_tx, callback_rx] = make_channel<CallbackMessage>();
    stop = std::move(stop_tx);
    transport = std::move(transport_tx);
    events = std::move(event_rx);
    callbacks = std::move(callback_rx);
    // The router feeds the same channel that shutdown() and the tests use directly. Texts and
    // transport events sent from the test thread therefore reach the handler in the order the test
    // wrote them.
    router = make_reply_router(shared, marks, *transport);
    HandlerInputs inputs{std::move(stop_rx),
                         std::move(transport_rx),
                         shared,
                         nullptr,
                         std::move(event_tx),
                         std::move(callback_tx),
                         1,
                         std::nullopt,
                         kSdkCallTimeout,
                         marks};
    // Started last, when every member the handler or the lambda uses has been set. The lambda is
    // mutable because the inputs are moved out of it into the handler.
    thread = std::jthread([this, inputs = std::move(inputs)]() mutable {
      handle_incoming_messages(std::move(inputs));
      // The flag changes under the mutex that wait_finished holds while it checks, so the wake-up
      // cannot fall between a waiter's check and its sleep.
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_all();
    });
  }
  ~HandlerRig() {
    // Releasing the senders ends a handler that is still running, so the join is bounded.
    stop.reset();
    transport.reset();
    // The router can send on the transport channel too, so it has to go along with the rig's own
    // sender before the handler can see that channel as closed.
    router.reset();
  }

  // Runs the router on the test's thread: a reply is settled before this returns, while other
  // texts are only queued for the handler thread.
  void text(const std::string& t) { router->deliver(transport::Text{t}); }
  // Queued behind the texts already passed on, so the handler works through those before it ends.
  void shutdown() { transport->send(transport::Shutdown{}); }
  // Returns false on timeout instead of hanging the test. After true the handler function has
  // returned, so the event and callback channels and the shared state can be examined without
  // racing it.
  bool wait_finished(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, timeout, [&] { return finished; });
  }
  // Draining empties the channel, so a second call would report only events that came after the
  // first.
  std::vector<SdkEvent::Kind> event_kinds() {
    std::vector<SdkEvent::Kind> out;
    for (auto& e : events.drain()) out.push_back(e.kind());
    return out;
  }

  std::shared_ptr<ConnectorShared> shared;
  // Created by its initializer, before the constructor body hands the same object to the router
  // and to the handler; what one records about the connection the other sees.
  std::shared_ptr<ConnectionMarks> marks = std::make_shared<ConnectionMarks>();
  std::shared_ptr<transport::TransportSink> router;
  // Optional so that a sender can be dropped while the rig lives: the destructor does so to end
  // the loop, and one test does so to imitate an owner that has gone.
  std::optional<Sender<HandlerStop>> stop;
  std::optional<Sender<HandlerMessage>> transport;
  Receiver<SdkEvent> events;
  Receiver<CallbackMessage> callbacks;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // Must stay the last member. Members are destroyed in reverse order, so the thread is joined
  // while the mutex, the condition variable and the flag it touches at its end still exist.
  std::jthread thread;
};

TEST(MessageHandler, RepliesReachTheirCallsAndBrokenRepliesFailTheirCall) {
  log::ScopedCapture capture;
  HandlerRig rig;
  auto& registry = *rig.shared->registry;
  // Calls are registered before their replies are delivered, since a reply whose id nobody waits
  // for settles nothing.
  auto ok = registry.register_call("5");
  auto broken = registry.register_call("6");
  auto html = registry.register_call("7");
  const std::string body = R"({"TAStatus":{"code":0,"count":1,"date":"d","time":"t"},"X":[1,2]})";
  rig.text(reply_text("5", body));
  rig.text(reply_text("5", body));  // a second copy finds nobody
  // Only the body is cut short. The header still yields id 6, so this call fails at once with a
  // parse error rather than waiting for its timeout.
  rig.text(reply_text("6", R"({"TAStatus":{"code":)"));
  // The header announces HTML and the body is not JSON. Call 7 must get the protocol error, not
  // the parse error that call 6 gets.
  rig.text(R"({"_requestID":"7","Z":0,"_code":0,"Content-Type":"text/html"}<html>)");

  auto got = transport::wait_reply(ok, 5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::move(*got).take_json(), *util::parse_json(body));

  auto failed = transport::wait_reply(broken, 5s);
  ASSERT_FALSE(failed.has_value());
  const std::string text = failed.error().display();
  // Only the two ends of the message are compared, because the parser's own wording stands between
  // them.
  EXPECT_TRUE(text.starts_with("回傳格式解析失敗: 原因 中台回傳 body 錯誤(")) << text;
  EXPECT_TRUE(text.ends_with(") 請洽所屬營業員")) << text;

  auto protocol = transport::wait_reply(html, 5s);
  ASSERT_FALSE(protocol.has_value());
  ASSERT_NE(protocol.error().get_if<KavroError>(), nullptr);
  EXPECT_TRUE(protocol.error().get_if<KavroError>()->is<KavroError::ResponseProtocalError>());

  rig.shutdown();
  ASSERT_TRUE(rig.wait_finished());
  EXPECT_TRUE(capture.sink().contains("duplicate requestID, 5"));
  EXPECT_TRUE(capture.sink().contains("Response parse error: 中台回傳 body 錯誤("));
}

// The reply router on its own, as the connection's I/O thread drives it: replies (and broken
// replies that name their call) reach their calls with no handler thread running; everything else
// goes on to the handler's channel in arrival order, classified once; once the handler has gone,
// every message is refused.
TEST(ReplyRouter, ResolvesRepliesItselfAndPassesTheRestOnInOrder) {
  auto shared = std::make_shared<ConnectorShared>();
  auto marks = std::make_shared<ConnectionMarks>();
  // The test keeps the receiver itself and starts no handler, so whatever is drained later is
  // exactly what the router passed on.
  auto [handler_tx, handler_rx] = make_channel<HandlerMessage>();
  auto router = make_reply_router(shared, marks, std::move(handler_tx));
  auto& registry = *shared->registry;
  auto ok = registry.register_call("1");
  auto broken = registry.register_call("2");
  auto login = registry.register_call("3");
  // Gives back the router's answer: true both for a reply it settled and for a message it queued,
  // false once the receiver is closed.
  auto deliver = [&](std::string text) { return router->deliver(transport::Text{std::move(text)}); };

  EXPECT_TRUE(deliver(notice_text("XBFTXORD", R"({"ordn":"b1","domn":2,"_oxtp":90})")));
  EXPECT_TRUE(deliver(reply_text("1", R"({"X":1})")));
  EXPECT_TRUE(deliver(system_text(R"({"TAPassport":{"nonce":"n1"}})")));
  EXPECT_TRUE(deliver(reply_text("2", R"({"TAStatus":)")));
  EXPECT_TRUE(deliver("not json"));
  EXPECT_TRUE(router->deliver(transport::PongMissed{}));
  // Checked just before the login reply so that the change seen afterwards can only come from that
  // delivery, not from the broken reply or the junk.
  EXPECT_FALSE(marks->nonce_rejected);
  EXPECT_TRUE(deliver(
      reply_text("3", R"({"TASystem":{"oprn":"AthMFAAUTHN"},)"
                      R"("TAStatus":{"date":"d","time":"t","code":1102,"count":0,"cause":"nonce"}})")));
  EXPECT_TRUE(marks->nonce_rejected);

  // A zero wait succeeds only if deliver has already settled the call, which proves that no other
  // thread is needed.
  auto got = transport::wait_reply(ok, 0s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::move(*got).take_json(), (util::Json{{"X", 1}}));
  auto failed = transport::wait_reply(broken, 0s);
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().get_if<KavroError>(), nullptr);
  EXPECT_TRUE(failed.error().get_if<KavroError>()->is<KavroError::ResponseParseError>());
  // The rejected login still arrives as a value. The router only sets the mark; turning the body
  // into an error is left to the caller.
  EXPECT_TRUE(transport::wait_reply(login, 0s).has_value());

  std::deque<HandlerMessage> passed = handler_rx.drain();
  // Seven messages went in and three were replies. The notice, the system message, the junk and
  // the missed pong remain, at indexes 0 to 3 in that order.
  ASSERT_EQ(passed.size(), 4u);
  const auto* report = std::get_if<ClassifiedText>(&passed[0]);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->message.has_value());
  EXPECT_EQ(report->message->kind, IncomingMessage::Kind::FutOptOrderReport);
  const auto* system = std::get_if<ClassifiedText>(&passed[1]);
  ASSERT_NE(system, nullptr);
  ASSERT_TRUE(system->message.has_value());
  EXPECT_EQ(system->message->kind, IncomingMessage::Kind::SystemMessage);
  // A text that cannot be classified is still passed on, with no message but with its original
  // text kept.
  const auto* junk = std::get_if<ClassifiedText>(&passed[2]);
  ASSERT_NE(junk, nullptr);
  EXPECT_FALSE(junk->message.has_value());
  EXPECT_EQ(junk->text, "not json");
  EXPECT_TRUE(std::holds_alternative<transport::PongMissed>(passed[3]));

  handler_rx.close();
  // Registered after the close. The refused reply must not settle it either, so the zero wait
  // below ends in a Timeout.
  auto late = registry.register_call("4");
  EXPECT_FALSE(deliver(reply_text("4", "{}")));
  EXPECT_FALSE(router->deliver(transport::Shutdown{}));
  EXPECT_TRUE(transport::wait_reply(late, 0s).error().is<Timeout>());
}

// A reply's body is checked on the I/O thread without being parsed: every body the parser refuses
// (also those a lax check would pass) fails its call with the parse error and its log line, and
// only a real nonce rejection marks the connection before its caller has it.
TEST(ReplyRouter, BodiesFailOrPassAsTheParserJudgesThem) {
  // The two flags are independent expectations: whether the call gets an error, and whether the
  // connection is marked as having its nonce rejected.
  struct Case {
    const char* name;
    std::string body;
    bool fails;
    bool nonce_rejected;
  };
  // The cases cut one bracket off each end and let the surrounding object supply that level. 129
  // brackets thus become 128 inside an object, 129 levels in all, which is refused; 128 become 127
  // plus the object, 128 levels, which passes.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::string deepest_allowed = std::string(128, '[') + std::string(128, ']');
  // The last three cases fix what counts as a nonce rejection. The number must be in "code", not
  // merely quoted in "cause"; "NONCE" matches whatever its case; a named operation other than the
  // login cancels it, while a missing "TASystem" does not.
  const std::vector<Case> cases = {
      {"number out of range", R"({"X":1e400})", true, false},
      {"lone surrogate", R"({"X":"\ud800"})", true, false},
      {"nested too deep", R"({"X":)" + deep.substr(1, deep.size() - 2) + "}", true, false},
      {"nesting at the limit", R"({"X":)" + deepest_allowed.substr(1, deepest_allowed.size() - 2) + "}",
       false, false},
      {"bad UTF-8", "{\"X\":\"\xC3\"}", true, false},
      {"codes in a text", R"({"TAStatus":{"code":0,"cause":"1101 nonce 1102"}})", false, false},
      {"rejection", R"({"TAStatus":{"code":1101,"cause":"bad NONCE"}})", false, true},
      {"rejection of another operation",
       R"({"TASystem":{"oprn":"SetXBFTXOrd"},"TAStatus":{"code":1101,"cause":"nonce"}})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capture, registry and marks are new for each case, so a log line or a mark left by an
    // earlier case cannot satisfy a later one, and the id "1" can be used again.
    log::ScopedCapture capture;
    auto shared = std::make_shared<ConnectorShared>();
    auto marks = std::make_shared<ConnectionMarks>();
    auto [handler_tx, handler_rx] = make_channel<HandlerMessage>();
    auto router = make_reply_router(shared, marks, std::move(handler_tx));
    auto call = shared->registry->register_call("1");
    EXPECT_TRUE(router->deliver(transport::Text{reply_text("1", c.body)}));
    // Read before wait_reply, because a caller that has its reply may act on the mark straight
    // away.
    EXPECT_EQ(marks->nonce_rejected.load(), c.nonce_rejected);
    auto got = transport::wait_reply(call, 0s);
    ASSERT_EQ(got.has_value(), !c.fails);
    if (c.fails) {
      // The parser words its refusals in two ways, one for bad text and one for nesting that is
      // too deep, so either beginning is accepted.
      EXPECT_TRUE(
          got.error().display().starts_with("回傳格式解析失敗: 原因 中台回傳 body 錯誤(parse error") ||
          got.error().display().starts_with("回傳格式解析失敗: 原因 中台回傳 body 錯誤(recursion"))
          << got.error().display();
      EXPECT_TRUE(capture.sink().contains("Response parse error: 中台回傳 body 錯誤("));
    } else {
      EXPECT_EQ(std::move(*got).take_json(), util::parse_json(c.body).value());
    }
    // Broken replies must not be queued either; otherwise the handler would deal a second time
    // with a call that has already failed.
    EXPECT_TRUE(handler_rx.drain().empty());
  }
}

TEST(MessageHandler, PushesReachTheCallbackChannelInOrderAndBadOnesAreDropped) {
  log::ScopedCapture capture;
  HandlerRig rig;
  // Order records read into their models; they are told apart here by their sequence number.
  const std::string order = R"("domn":1,"date":"d","comp":6460,"sett":"26")";
  rig.text(notice_text("XBFTXORD", "{" + order + R"(,"txse":"a1"})"));  // stock report
  // The "_oxtp" of 20 turns the same record into a change, and "txen" with "txec" forms the
  // message: "[Rejected]" followed by "E1".
  rig.text(
      notice_text("XBFTXORD", "{" + order + R"(,"txse":"a2","_oxtp":20,"txen":"Rejected","txec":"E1"})"));
  // With "ttck" at "9090" the callback carries the fixed text expected below, and the "tten" of
  // "x" does not appear.
  rig.text(notice_text("XBFTXFIL", R"({"date":"d","comp":6460,"sett":"26","comm":"o","symb":"2881","losh":1,)"
                                   R"("txtr":0,"txse":"a3","fxse":"f","agpr":1,"agsh":1,"fxpr":1,"fxtm":"t",)"
                                   R"("ttck":"9090","tten":"x"})"));                         // stock fill
  rig.text(notice_text("NGCCALND", R"({"domn":1,"sbdm":0,"lino":1,"mark":"m","sess":1})"));  // dropped
  // An array is read as the record's fields by position. Two elements are too few, which produces
  // the "invalid length 2" line checked below.
  rig.text(notice_text("XBFTXORD", R"([1,2])"));  // unreadable: dropped
  const std::string futopt = R"("domn":2,"date":"d","comp":6460,"sett":"26")";
  rig.text(
      notice_text("XBFTXORD", "{" + futopt + R"(,"txse":"b1","_oxtp":90,"tten":"T"})"));  // futopt report
  rig.text(notice_text("XBFTXORD", "{" + futopt + R"(,"txse":"b2","_oxtp":30})"));        // futopt change
  rig.text(notice_text("XBFTXFIL",
                       R"({"domn":0,"date":"d","comp":6461,"sett":"1","comm":"o","symb":"FITX",)"
                       R"("losh":1,"txtr":2,"txse":"b3","fxse":"f","agpr":1,"agsh":1,"fxpr":1,"fxtm":"t"})"));
  rig.text(notice_text("XBFTXFIL", R"({"domn":0,"txse":"b4"})"));  // unreadable: dropped
  rig.text("not json at all");                                     // dropped
  rig.text(notice_text("OTHER", R"({"ordn":"c"})"));               // dropped
  rig.shutdown();
  ASSERT_TRUE(rig.wait_finished());

  using Kind = CallbackMessage::Kind;
  // Here ordn holds the expected "txse" of the record, which the model exposes as seq_no.
  struct Expected {
    Kind kind;
    std::string ordn;
    std::optional<std::string> message;
  };
  const std::vector<Expected> expected = {
      {Kind::StockOrderReport, "a1", std::nullopt},
      {Kind::StockOrderChange, "a2", "[Rejected]E1"},
      {Kind::StockFill, "a3", "交易所穩定價格機制啟動，剩餘口數已取消"},
      {Kind::FutOptOrderReport, "b1", "[T]"},
      {Kind::FutOptOrderChange, "b2", std::nullopt},
      {Kind::FutOptFill, "b3", std::nullopt},
  };
  std::deque<CallbackMessage> got = rig.callbacks.drain();
  // Eleven texts went in and five are dropped. A wrong count stops the test here, before the loop
  // indexes past the end.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind(), expected[i].kind);
    EXPECT_EQ(got[i].message(), expected[i].message);
    // A payload type without a record.seq_no compiles to the nullopt branch. It then fails the
    // comparison instead of breaking the build.
    const std::optional<std::string> id = std::visit(
        [](const auto& p) -> std::optional<std::string> {
          if constexpr (requires { p.record.seq_no; }) {
            return std::optional<std::string>(p.record.seq_no);
          } else {
            return std::nullopt;
          }
        },
        got[i].payload());
    EXPECT_EQ(id, expected[i].ordn);
  }
  EXPECT_TRUE(capture.sink().contains(
      "push record read error: invalid length 2, expected struct OrderResultHidden with 34 elements"));
  EXPECT_TRUE(capture.sink().contains("notify else {\"ordn\":\"c\"}, need to handle"));
  EXPECT_TRUE(capture.sink().contains("[notify order_change] body=", "notify"));
  // The connection ended while current: calls fail, the flag clears, the disconnect is reported.
  EXPECT_FALSE(rig.shared->connected);
  EXPECT_EQ(rig.event_kinds(), std::vector{SdkEvent::Kind::Disconnect});
}

TEST(MessageHandler, NonceRejectionThenServerCloseEndsCallsWithoutDisconnectEvent) {
  HandlerRig rig;
  auto& registry = *rig.shared->registry;
  auto login = registry.register_call("0");
  auto other = registry.register_call("1");
  // Code 1101 with a cause naming the nonce sets the connection's mark. That mark is what later
  // separates this ending from an ordinary disconnect.
  rig.text(reply_text(
      "0", R"({"TASystem":{"oprn":"AthMFAAUTHN"},)"
           R"("TAStatus":{"date":"d","time":"t","code":1101,"count":0,"cause":"NONCE expired"}})"));
  auto rejected = transport::wait_reply(login, 5s);
  ASSERT_TRUE(rejected.has_value());  // the body; the caller's parse_response makes it a NonceError
  rig.shutdown();
  ASSERT_TRUE(rig.wait_finished());
  auto cancelled = transport::wait_reply(other, 1s);
  ASSERT_FALSE(cancelled.has_value());
  // Calls still open are ended although no event is sent; without this they would wait for their
  // own timeout.
  EXPECT_TRUE(cancelled.error().is<ConnectionClosed>());
  EXPECT_FALSE(rig.shared->connected);
  EXPECT_TRUE(rig.event_kinds().empty());
}

TEST(MessageHandler, StaleGenerationChangesNothingOfTheConnector) {
  log::ScopedCapture capture;
  HandlerRig rig(/*connector_generation=*/2);
  auto waiting = rig.shared->registry->register_call("3");
  // On a current connection this would put the nonce "old" into the slot; here the slot must still
  // be waiting at the end.
  rig.text(system_text(R"({"TAPassport":{"nonce":"old","to":30}})"));
  rig.shutdown();
  ASSERT_TRUE(rig.wait_finished());
  EXPECT_TRUE(std::holds_alternative<NonceWaiting>(rig.shared->nonce_slot));
  EXPECT_TRUE(rig.shared->connected);
  // The registry is shared with the newer connection, so call 3 may belong to that one and the old
  // handler must not cancel it.
  EXPECT_EQ(rig.shared->registry->outstanding(), 1u);
  EXPECT_TRUE(rig.event_kinds().empty());
  EXPECT_TRUE(capture.sink().contains("replaced connection closed, skip disconnect handling"));
}

TEST(MessageHandler, NonceMessagesFillTheSlotAndNeverEraseANonce) {
  log::ScopedCapture capture;
  struct Case {
    const char* name;
    NonceSlot before;
    std::vector<std::string> bodies;
    std::optional<std::string> nonce_after;  // nullopt: NotAvailable
  };
  // An empty "nonce" and a missing one are treated alike: a held nonce stays, and with none held
  // the slot becomes NonceNotAvailable. A real nonce is stored from any earlier state, even after
  // giving up.
  const std::vector<Case> cases = {
      {"nonce after giving up", NonceGaveUp{}, {R"({"TAPassport":{"nonce":"n1","to":7}})"}, "n1"},
      {"no nonce keeps the held one",
       NonceWaiting{},
       {R"({"TAPassport":{"nonce":"n1"}})", R"({"TAPassport":{"nonce":""}})", R"({"TAPassport":{}})"},
       "n1"},
      {"newer nonce replaces",
       NonceWaiting{},
       {R"({"TAPassport":{"nonce":"n1"}})", R"({"TAPassport":{"nonce":"n2"}})"},
       "n2"},
      {"missing nonce", NonceWaiting{}, {R"({"TAPassport":{"to":30}})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerRig rig;
    {
      // The handler thread is already running, so the slot is set under its mutex, and before the
      // first text is queued.
      std::lock_guard lock(rig.shared->nonce_mutex);
      rig.shared->nonce_slot = c.before;
    }
    for (const auto& body : c.bodies) rig.text(system_text(body));
    rig.shutdown();
    ASSERT_TRUE(rig.wait_finished());
    std::lock_guard lock(rig.shared->nonce_mutex);
    if (c.nonce_after) {
      const Nonce* nonce = std::get_if<Nonce>(&rig.shared->nonce_slot);
      ASSERT_NE(nonce, nullptr);
      EXPECT_EQ(nonce->text, *c.nonce_after);
    } else {
      EXPECT_TRUE(std::holds_alternative<NonceNotAvailable>(rig.shared->nonce_slot));
    }
  }
  // The capture spans all cases. This line comes from the first one, whose "to" is 7; the one
  // below needs a message with neither nonce nor "to", as in the second case.
  EXPECT_TRUE(capture.sink().contains("[nonce] TAPassport received, nonce present=true, nonceto=Some(7s)"));
  EXPECT_TRUE(capture.sink().contains("[nonce] TAPassport received, nonce present=false, nonceto=None"));
  // The nonce itself never reaches a log line.
  for (const auto& line : capture.sink().lines()) {
    EXPECT_EQ(line.message.find("\"n1\""), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("\"n2\""), std::string::npos) << line.message;
  }
}

TEST(MessageHandler, EventsForMissedPongsAndApiKeyNotices) {
  HandlerRig rig;
  // Not a text, so it skips the router, yet it shares the channel with the notices. That makes the
  // order of events checked below meaningful.
  rig.transport->send(transport::PongMissed{});
  rig.text(notice_text("XBSAUTHN", R"({"_oxtp":58,"aupt":"k1"})"));
  rig.text(notice_text("XBSAUTHN", R"({"_oxtp":78})"));
  rig.text(notice_text("XBSAUTHN", R"({"_oxtp":"58","aupt":"k1"})"));  // a text code is 0: no event
  rig.transport->send(transport::PongMissed{});
  rig.shutdown();
  ASSERT_TRUE(rig.wait_finished());
  std::deque<SdkEvent> events = rig.events.drain();
  // Six messages precede the shutdown. The notice whose code is a text yields nothing, and the end
  // of the connection adds one event, which makes five.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], SdkEvent::pong_missed());
  EXPECT_EQ(events[1], SdkEvent::api_key_changed("k1", false));
  EXPECT_EQ(events[2], SdkEvent::api_key_changed(std::nullopt, true));
  EXPECT_EQ(events[3], SdkEvent::pong_missed());
  EXPECT_EQ(events[4], SdkEvent::disconnect(1));  // the end of this handler's connection
}

TEST(MessageHandler, StopChannelEndsTheLoop) {
  struct Case {
    const char* name;
    bool drop_sender;
  };
  // A closed stop channel has to count as a stop, so that a handler does not outlive an owner that
  // went away without sending one.
  for (const Case c : {Case{"stop message", false}, Case{"stop sender gone", true}}) {
    SCOPED_TRACE(c.name);
    HandlerRig rig;
    if (c.drop_sender) {
      rig.stop.reset();
    } else {
      rig.stop->send(HandlerStop{});
    }
    // The stop channel is looked at between transport messages.
    rig.transport->send(transport::PongMissed{});
    // No shutdown is sent, and the rig still holds its transport sender, so only the stop channel
    // can have ended the loop.
    ASSERT_TRUE(rig.wait_finished());
    EXPECT_FALSE(rig.shared->connected);
  }
}

}  // namespace
}  // namespace kavro

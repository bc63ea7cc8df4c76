/*
 * Checks what happens to an SDK event on its way to the user: the code and text it carries, the
 * router's choice to forward, rename or drop it, and the listener thread that moves events from
 * one channel to a callback. The router's decisions depend on the events it saw before and on two
 * objects it shares with its creator, the login flag and the session's API key; it also clears
 * that flag when a login ends. The router tests call it directly on the test's thread. The
 * listener tests send into a channel and read the forwarded events from a second one, then end the
 * thread by stopping it or by dropping the sender.
 */
#include "kavro/kavro_sdk/event.h"

#include "logging/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kavro::fmt_sdk_event;
using kavro::SdkEvent;
using kavro::kavro_sdk::event_code;
using kavro::kavro_sdk::EventRouter;
using kavro::kavro_sdk::LoginFlag;
using kavro::kavro_sdk::SessionApiKey;

namespace {

TEST(SdkEvent, CodesAndTexts) {
  struct Case {
    SdkEvent event;
    std::string_view code;
    std::string text;
  };
  // The texts come about in three ways: fixed words, the payload as it is (change_pass), or a
  // sentence with the payload set in brackets (the user_def events). For api_key_changed the flag
  // picks Modified (false) or Revoked (true), and the key itself does not appear in the text.
  const std::vector<Case> cases = {
      {SdkEvent::logged_in(), "200", "logged in"},
      {SdkEvent::login_failed(), "303", "login failed"},
      {SdkEvent::logout_attempt(), "", "logout attempt"},
      {SdkEvent::connected(), "100", "connected"},
      {SdkEvent::disconnect(), "300", "disconnect"},
      {SdkEvent::manual_disconnect(), "302", "manual disconnect"},
      {SdkEvent::pong_missed(), "301", "pong missed"},
      {SdkEvent::error(), "500", "error"},
      {SdkEvent::change_pass("請變更密碼"), "201", "請變更密碼"},
      {SdkEvent::user_def_too_long("abcdefghijkl"), "400",
       "[委託單資訊] "
       "自訂欄位長度超過10位元，您的文字[abcdefghijkl]，系統將進行自動截取；請檢視自訂欄位的長度。"},
      {SdkEvent::user_def_invalid("#@"), "401",
       "[委託單資訊] 自訂欄位包含無效字元[#@]，已清空該欄位；請使用英數字 (a-z, A-Z, 0-9)。"},
      {SdkEvent::api_key_changed("k", false), "304", "API Key 異動 (Modified)，已強制登出"},
      {SdkEvent::api_key_changed(std::nullopt, true), "304", "API Key 異動 (Revoked)，已強制登出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(event_code(c.event), c.code);
    EXPECT_EQ(fmt_sdk_event(c.event), c.text);
  }
}

std::shared_ptr<LoginFlag> logged_in_on(std::uint64_t connection) {
  auto flag = std::make_shared<LoginFlag>();
  flag->set(connection);
  return flag;
}

// Starts logged in on connection 1 with no session key set. The router is declared last because it
// is built from the two members above it. They are shared pointers, so a test can change the
// session after construction and can see the router clear the login.
struct RouterFixture {
  std::shared_ptr<LoginFlag> logged_in = logged_in_on(1);
  std::shared_ptr<SessionApiKey> session = std::make_shared<SessionApiKey>();
  EventRouter router{logged_in, session};

  // The codes of what reaches the user, "-" for what is dropped.
  std::vector<std::string> feed(const std::vector<SdkEvent>& events) {
    std::vector<std::string> out;
    // The router keeps state from one event to the next, so the order of `events` matters, and a
    // second feed() on the same fixture carries on where the first stopped. The code recorded is
    // that of the event returned, which may differ from the one put in.
    for (const auto& e : events) {
      auto forwarded = router.route(e);
      out.push_back(forwarded ? std::string(event_code(*forwarded)) : "-");
    }
    return out;
  }
};

TEST(EventRouter, NamesADisconnectByTheLastLoginOutcome) {
  struct Case {
    std::string name;
    std::vector<SdkEvent> events;
    std::vector<std::string> forwarded;
  };
  // Login outcomes are remembered even when the event itself is dropped. In "logout", the attempt
  // yields "-" but turns the following disconnect from 300 into 302. A failed login turns it into
  // 303, and the second disconnect shows that the naming is not used up by the first. Only a later
  // event such as logged_in puts it back to 300.
  const std::vector<Case> cases = {
      {"lost connection", {SdkEvent::connected(), SdkEvent::disconnect()}, {"100", "300"}},
      {"logout",
       {SdkEvent::logged_in(), SdkEvent::logout_attempt(), SdkEvent::disconnect()},
       {"200", "-", "302"}},
      {"failed login, then later losses too",
       {SdkEvent::login_failed(), SdkEvent::disconnect(), SdkEvent::disconnect()},
       {"-", "303", "303"}},
      {"a successful login resets the naming",
       {SdkEvent::logout_attempt(), SdkEvent::logged_in(), SdkEvent::disconnect()},
       {"-", "200", "300"}},
      {"events nobody sends are dropped", {SdkEvent::manual_disconnect(), SdkEvent::error()}, {"-", "-"}},
      {"warnings and notices pass",
       {SdkEvent::pong_missed(), SdkEvent::change_pass("p"), SdkEvent::user_def_too_long("x"),
        SdkEvent::user_def_invalid("y")},
       {"301", "201", "400", "401"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterFixture f;
    EXPECT_EQ(f.feed(c.events), c.forwarded);
  }
  // Apart from its naming, a disconnect that names no connection also ends the login, while
  // connected leaves it as it was.
  RouterFixture f;
  f.feed({SdkEvent::connected()});
  EXPECT_TRUE(f.logged_in->logged_in());
  f.feed({SdkEvent::disconnect()});
  EXPECT_FALSE(f.logged_in->logged_in());
}

// A disconnect ends a login made on its connection or an earlier one. The end of an earlier
// connection, reaching the listener late, leaves a login made since on a later one alone; either
// way the user hears of the disconnect.
TEST(EventRouter, ADisconnectEndsOnlyTheLoginOfItsConnectionOrAnEarlierOne) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> login;  // the connection the login was made on (none: logged out)
    std::optional<std::uint64_t> ended;  // the connection the disconnect names
    bool logged_in_after;
  };
  // The login survives only if the ended connection has a lower number than the login's: login 4
  // with ended 3 stays, while 3 with 3 and 3 with 4 are cleared. A disconnect without a number
  // cannot be shown to be old, so it clears the login too.
  const std::vector<Case> cases = {
      {"the login's own connection", 3, 3, false},     {"an earlier connection", 4, 3, true},
      {"a much earlier connection", 9, 1, true},       {"a later connection", 3, 4, false},
      {"no connection named", 4, std::nullopt, false}, {"nobody logged in", std::nullopt, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterFixture f;
    // The fixture begins logged in on connection 1; without this the "nobody logged in" case would
    // start with a login.
    f.logged_in->clear();
    if (c.login) f.logged_in->set(*c.login);
    EXPECT_EQ(f.feed({SdkEvent::disconnect(c.ended)}), std::vector<std::string>{"300"});
    EXPECT_EQ(f.logged_in->logged_in(), c.logged_in_after);
  }
}

TEST(EventRouter, ApiKeyChangeConcernsOnlyTheCurrentKey) {
  struct Case {
    std::string name;
    std::optional<std::string> session;
    std::optional<std::string> aupt;
    bool forwarded;
    std::string log;
  };
  // A change is dropped only when it names a key that differs from the session's, and a session
  // without a key differs from any named one. A change that names no key is taken to concern the
  // current session. The comparison is exact, so "Key-1" and "key-1" are different keys.
  const std::vector<Case> cases = {
      {"the current key", "key-1", "key-1", true, "[apikey] API Key revoked (Modified), forcing logout"},
      {"no key named", "key-1", std::nullopt, true, "[apikey] API Key revoked (Modified), forcing logout"},
      {"another key", "key-1", "key-2", false,
       "[apikey] Different API Key changed (Modified), revoked_aupt=Some(\"key-2\"), "
       "session_aupt=Some(\"key-1\"), "
       "ignoring"},
      {"no API-key login", std::nullopt, "key-2", false,
       "[apikey] Different API Key changed (Modified), revoked_aupt=Some(\"key-2\"), session_aupt=None, "
       "ignoring"},
      {"same key in other letter case", "Key-1", "key-1", false, "ignoring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kavro::log::ScopedCapture capture;
    RouterFixture f;
    f.session->aupt = c.session;
    auto out = f.router.route(SdkEvent::api_key_changed(c.aupt, false));
    EXPECT_EQ(out.has_value(), c.forwarded);
    // Forwarding and logging out go together: a change that is ignored must leave the login
    // standing.
    EXPECT_EQ(f.logged_in->logged_in(), !c.forwarded);
    EXPECT_TRUE(capture.sink().contains(c.log, "client")) << c.log;
  }
}

struct ListenerFixture {
  std::shared_ptr<kavro::kavro_sdk::SdkEventReceiver> events =
      std::make_shared<kavro::kavro_sdk::SdkEventReceiver>();
  kavro::Sender<SdkEvent> sender;
  kavro::Sender<SdkEvent> forwarded_tx;
  kavro::Receiver<SdkEvent> forwarded;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // A future from std::async waits in its destructor until the task returns. Being the last
  // member, it is destroyed first, while `sender` still holds the channel open, so a test has to
  // stop the listener or drop the sender before the fixture goes out of scope.
  std::future<void> done;

  ListenerFixture() {
    auto [tx, rx] = kavro::make_channel<SdkEvent>();
    // The sending end is moved, not copied, so that `sender` is the only one and resetting it
    // closes the channel.
    sender = std::move(tx);
    events->receiver = std::move(rx);
    auto [ftx, frx] = kavro::make_channel<SdkEvent>();
    forwarded = std::move(frx);
    kavro::kavro_sdk::EventListenerInputs inputs{[tx = std::move(ftx)](SdkEvent e) { tx.send(std::move(e)); },
                                                 stop, events, logged_in_on(1),
                                                 std::make_shared<SessionApiKey>()};
    done = std::async(std::launch::async, [inputs = std::move(inputs)]() mutable {
      kavro::kavro_sdk::event_listener(std::move(inputs));
    });
  }
  bool ended() { return done.wait_for(5s) == std::future_status::ready; }
};

TEST(EventListener, ForwardsInOrderAndEndsWhenEverySenderIsGone) {
  kavro::log::ScopedCapture capture;
  ListenerFixture f;
  f.sender.send(SdkEvent::connected());
  f.sender.send(SdkEvent::logout_attempt());
  f.sender.send(SdkEvent::disconnect());
  auto first = f.forwarded.recv_for(5s);
  auto second = f.forwarded.recv_for(5s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, SdkEvent::connected());
  EXPECT_EQ(*second, SdkEvent::manual_disconnect());
  // Drops the last sender, which makes the listener's receive fail; that failure is its normal way
  // out and is logged as RecvError. Three events went in but two came out, as the logout attempt
  // only renamed the disconnect.
  f.sender = {};
  ASSERT_TRUE(f.ended());
  EXPECT_TRUE(capture.sink().contains("error: RecvError", "sdk_core::kavro::kavro_sdk"));
}

TEST(EventListener, EndsAtItsNextTurnOnceStopped) {
  kavro::log::ScopedCapture capture;
  ListenerFixture f;
  // The flag is set before the event is sent, so a listener woken by the event finds it set. In
  // the other order it could handle the event and go back to waiting, with nothing left to wake
  // it.
  f.stop->store(true);
  f.sender.send(SdkEvent::pong_missed());  // wakes a listener that already waits
  ASSERT_TRUE(f.ended());
  EXPECT_TRUE(capture.sink().contains("====stop event listener===="));
  // The sender is still alive here, so the listener ended because of the flag and not because its
  // channel closed.
  EXPECT_FALSE(capture.sink().contains("RecvError"));
}

}  // namespace

// The gateway connector, the method calls and the first login steps against the fake gateway
// process over real TLS.

#include "kavro/ws_connector.h"

#include <fake_gateway.h>
#include <gtest/gtest.h>
#include <sdk_rigs.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavro/kavro_sdk/auth/login_flow.h"
#include "kavro/kavro_sdk/event_recovery.h"
#include "kavro/methods/auth.h"
#include "kavro/methods/condition.h"
#include "kavro/methods/method_call.h"
#include "kavro/reply_status.h"
#include "logging/log.h"
#include "util/interrupt.h"
#include "util/spawn.h"

namespace kavro {
namespace {

using kavro::SdkEvent;
using kavro::testing::ConnectorRig;
using kavro::testing::FakeGateway;
using kavro::testing::FakeGatewayEnvironment;
using kavro_sdk::auth::authenticate_apikey_dma;
using kavro_sdk::auth::authenticate_dma;
using kavro_sdk::auth::authenticate_password;
using namespace std::chrono_literals;
using Json = util::Json;

constexpr methods::RequestType kQuery{"GetXBFTXOrd", "ICPXBF"};
// The same operation as a request that changes what the gateway holds.
constexpr methods::RequestType kChange{
    .operation = "GetXBFTXOrd", .interface = "ICPXBF", .changes_state = true};

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gw().reset();
    gw().trust_test_ca();
    seen_.clear();
    rig_ = std::make_unique<ConnectorRig>(gw().wss_url());
  }
  void TearDown() override {
    rig_->connector.reset();
    EXPECT_TRUE(rig_->shared->wait_handlers_finished(10s));
  }

  static FakeGateway& gw() { return FakeGatewayEnvironment::gateway(); }

  // The events received so far, waiting up to `timeout` for at least `count`.
  std::vector<SdkEvent::Kind> events(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen_.size() < count) {
      auto e = rig_->events.recv_for(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::nanoseconds(0)));
      if (!e) break;
      seen_.push_back(e->kind());
    }
    for (auto& e : rig_->events.drain()) seen_.push_back(e.kind());
    return seen_;
  }

  std::expected<Json, GeneralError> query(const Json& params = Json::object(),
                                          const methods::RequestType& type = kQuery) {
    return methods::call_method(*rig_->connector,
                                methods::prepare_params(type, params, nullptr, std::nullopt));
  }

  // The nonces the gateway pushed on each connection, in connection order.
  std::vector<std::string> pushed_nonces() {
    std::vector<std::string> out;
    for (const auto& c : gw().connections()) {
      for (const auto& n : c["nonces"]) out.push_back(n.is_string() ? n.get<std::string>() : "");
    }
    return out;
  }

  std::unique_ptr<ConnectorRig> rig_;
  std::vector<SdkEvent::Kind> seen_;
};

TEST_F(ConnectorTest, CallsCarryIdsThatContinueAcrossReconnects) {
  // Not connected yet: nothing sent, no id taken.
  auto refused = query();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Unable to make method calls because underlying connection is closed");
  EXPECT_EQ(rig_->shared->request_id.load(), 0u);

  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  EXPECT_TRUE(rig_->connector->connected());
  auto first = query({{"sbdm", "0"}, {"_asyn", 2}});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ((*first)["TASystem"]["oprn"], "GetXBFTXOrd");

  auto pending =
      methods::start_call(*rig_->connector, methods::prepare_params(kQuery, Json::object(), nullptr, {}));
  ASSERT_TRUE(pending.has_value());
  auto late = methods::wait_call(*pending, 5s);
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(parse_response(std::move(*late).take_json()).has_value());

  ASSERT_TRUE(ws_reconnect(*rig_->connector).has_value());
  gw().reply("AtxXBFTXORD", {{"status", {{"code", 5}, {"cause", "條件單錯誤"}}}}, 1);
  auto command = methods::call_method(
      *rig_->connector,
      methods::prepare_condition_command({std::nullopt, std::nullopt, {"F", "{}", std::nullopt}, 1},
                                         rig_->connector->certificate()));
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().display(), "條件單錯誤");

  auto frames = gw().wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data,
            R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"0"}{"_asyn":2,"sbdm":"0"})");
  EXPECT_EQ(frames[1].request_id, "1");
  EXPECT_EQ(frames[2].request_id, "2");
  EXPECT_NE(frames[2].conn, frames[0].conn);
  EXPECT_EQ(
      frames[2].data,
      R"({"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":"2"}{"_json":1,"request":"{}","webapi":"F"})");
  EXPECT_EQ(events(2), (std::vector{SdkEvent::Kind::Connected, SdkEvent::Kind::Connected}));
}

TEST_F(ConnectorTest, FirstLoginStepNonceCases) {
  struct Case {
    const char* name;
    Json nonce_config;
    int connections;            // connections the login ends up having opened
    int nonce_from_connection;  // 0: the request carries no nonce
    std::chrono::milliseconds min_elapsed, max_elapsed;
  };
  const std::vector<Case> cases = {
      {"fresh nonce", {{"to", 30}}, 1, 1, 0ms, 2500ms},
      {"no time to live", {{"to", nullptr}}, 1, 1, 0ms, 2500ms},
      {"late nonce", {{"delay_ms", 1500}}, 1, 1, 1400ms, 2900ms},
      {"expiring nonce: one reconnect", {{"to", 0}}, 2, 2, 1000ms, 4000ms},
      {"message without nonce: no wait", {{"passport", Json::object()}}, 1, 0, 0ms, 2500ms},
      {"no message: 3 s wait", {{"mode", "omit"}}, 1, 0, 3000ms, 5000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log::ScopedCapture capture;
    ASSERT_TRUE(gw().configure({{"nonce", c.nonce_config}}));
    const auto start = std::chrono::steady_clock::now();
    auto reply = authenticate_password(*rig_->connector, "A123456789", "pw", "2.5.0");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_TRUE(rig_->shared->login_accepted.load());
    EXPECT_GE(elapsed, c.min_elapsed);
    EXPECT_LE(elapsed, c.max_elapsed);
    EXPECT_EQ(gw().connections().size(), static_cast<std::size_t>(c.connections));

    auto frames = gw().frames({{"oprn", "AthMFAAUTHN"}});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].conn, gw().connections().back()["id"].get<int>());
    if (c.nonce_from_connection == 0) {
      EXPECT_FALSE(frames[0].params.contains("nonce"));
    } else {
      auto nonces = pushed_nonces();
      ASSERT_GE(nonces.size(), static_cast<std::size_t>(c.nonce_from_connection));
      EXPECT_EQ(frames[0].params["nonce"], nonces[c.nonce_from_connection - 1]);
    }
    EXPECT_EQ(capture.sink().contains("[nonce] TAPassport not received within 3s, login without nonce"),
              c.min_elapsed >= 3000ms);
    EXPECT_EQ(capture.sink().contains("[nonce] token is about to expire, reconnecting for a new one"),
              c.connections == 2);
    for (const auto& line : capture.sink().lines()) {
      for (const auto& nonce : pushed_nonces()) {
        if (!nonce.empty()) {
          EXPECT_EQ(line.message.find(nonce), std::string::npos) << line.message;
        }
      }
      EXPECT_EQ(line.message.find("\"pw\""), std::string::npos) << line.message;
    }
    TearDown();
  }
}

TEST(NonceLifetime, MarginIsHalfUnderTenSecondsElseFiveAndHugeLifetimesNeverOverflow) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> ttl_s;
    std::chrono::milliseconds age;
    bool expiring;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"no lifetime", std::nullopt, std::chrono::hours(1000), false},
      {"4 s: half is left", 4, 1999ms, false},
      {"4 s: half is gone", 4, 2000ms, true},
      {"9 s: margin 4.5 s", 9, 4499ms, false},
      {"9 s: margin 4.5 s reached", 9, 4500ms, true},
      {"10 s: margin 5 s", 10, 4999ms, false},
      {"10 s: margin 5 s reached", 10, 5000ms, true},
      {"30 s: fresh", 30, 0ms, false},
      {"30 s: 25 s old", 30, 25s, true},
      {"0 s: expired at once", 0, 0ms, true},
      {"beyond the nanosecond clock", 9'223'372'037, std::chrono::hours(24 * 365), false},
      {"largest", kMax, std::chrono::hours(24 * 365 * 30), false},
  };
  const auto received = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Nonce nonce{"n", received, c.ttl_s};
    EXPECT_EQ(nonce_about_to_expire(nonce, received + c.age), c.expiring);
  }
}

// Once a login step of this connection was accepted, its nonce is used whatever its age: the
// second step of a certificate login must not reconnect (that would drop the login).
TEST_F(ConnectorTest, AnAcceptedLoginStepIgnoresTheNoncesAge) {
  ASSERT_TRUE(gw().configure({{"nonce", {{"to", 3}}}}));  // margin 1.5 s
  auto first = authenticate_dma(*rig_->connector, "A123456789", "pw", "2.5.0");
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(rig_->shared->login_accepted.load());
  std::this_thread::sleep_for(1600ms);  // the nonce is now within its margin
  auto nonce = get_valid_nonce(*rig_->connector);
  ASSERT_TRUE(nonce.has_value()) << nonce.error().display();
  ASSERT_TRUE(nonce->has_value());
  EXPECT_EQ((*nonce)->text, pushed_nonces().front());
  EXPECT_EQ(gw().connections().size(), 1u);

  // Without an accepted step the same age means a reconnect for a fresh nonce.
  rig_->shared->login_accepted.store(false);
  auto fresh = get_valid_nonce(*rig_->connector);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  EXPECT_EQ(gw().connections().size(), 2u);
}

TEST_F(ConnectorTest, RejectedNonceIsRetriedOnceAfterAReconnect) {
  const Json rejected = {{"status", {{"code", 1101}, {"cause", "Nonce invalid"}}}};
  struct Case {
    const char* name;
    int rejections;
    bool server_closes;
    bool success;
    std::vector<SdkEvent::Kind> events;
  };
  using K = SdkEvent::Kind;
  const std::vector<Case> cases = {
      {"refused twice", 2, false, false, {K::Connected, K::Connected, K::Disconnect}},
      {"refused once", 1, false, true, {K::Connected, K::Connected}},
      {"refused once, then the gateway closes", 1, true, true, {K::Connected, K::Connected}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log::ScopedCapture capture;
    Json action = rejected;
    if (c.server_closes) action["then"] = "close";
    gw().reply("AthAPIAUTHN", action, c.rejections);
    auto reply = authenticate_apikey_dma(*rig_->connector, "A123456789", "api-key", "2.5.0");
    ASSERT_EQ(reply.has_value(), c.success);
    if (!c.success) {
      ASSERT_NE(reply.error().get_if<KavroError>(), nullptr);
      EXPECT_TRUE(reply.error().get_if<KavroError>()->is<KavroError::NonceError>());
    }
    auto frames = gw().frames({{"oprn", "AthAPIAUTHN"}});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].conn, frames[1].conn);
    EXPECT_EQ(frames[1].params["nonce"], pushed_nonces().back());
    EXPECT_TRUE(capture.sink().contains("[login] ", "client"));
    EXPECT_TRUE(capture.sink().contains(", reconnecting for a new nonce", "client"));
    // Any event of the closed first connection would have come by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events(c.events.size()), c.events);
    TearDown();
  }
}

TEST_F(ConnectorTest, LostConnectionFailsCallsUntilALoginConnectsAgain) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  gw().reply("GetXBFTXOrd", {{"withhold", true}, {"then", "close"}}, 1);
  auto waiting = query();
  ASSERT_FALSE(waiting.has_value());
  EXPECT_TRUE(waiting.error().is<ConnectionClosed>());
  EXPECT_EQ(events(2), (std::vector{SdkEvent::Kind::Connected, SdkEvent::Kind::Disconnect}));
  EXPECT_FALSE(rig_->connector->connected());

  const auto ids = rig_->shared->request_id.load();
  EXPECT_TRUE(query().error().is<ConnectionClosed>());
  EXPECT_EQ(rig_->shared->request_id.load(), ids);

  auto reply = authenticate_dma(*rig_->connector, "A123456789", "pw", "2.5.0");
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(events(3),
            (std::vector{SdkEvent::Kind::Connected, SdkEvent::Kind::Disconnect, SdkEvent::Kind::Connected}));
  auto frames = gw().frames({{"oprn", "AthPWDAUTHN"}});
  ASSERT_EQ(frames.size(), 1u);
  auto connections = gw().connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(frames[0].conn, connections[1]["id"].get<int>());
}

// A request the gateway received before the connection ended may have been carried out: a request
// that changes state says so, a query does not (it can simply be asked again). Once the connection
// is gone the next request never leaves, and says so.
TEST_F(ConnectorTest, ARequestCutOffAfterItLeftSaysSoWhenItChangesState) {
  const struct {
    const char* name;
    const methods::RequestType& type;
  } cases[] = {{"query", kQuery}, {"state change", kChange}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
    const auto before = gw().frames({{"oprn", "GetXBFTXOrd"}}).size();
    gw().reply("GetXBFTXOrd", {{"withhold", true}, {"then", "reset"}}, 1);
    auto cut = query(Json::object(), c.type);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), GeneralError(ConnectionClosed{.request_sent = c.type.changes_state}));
    auto never_sent = query(Json::object(), c.type);
    ASSERT_FALSE(never_sent.has_value());
    EXPECT_EQ(never_sent.error().display(),
              "Unable to make method calls because underlying connection is closed");
    EXPECT_EQ(gw().frames({{"oprn", "GetXBFTXOrd"}}).size(), before + 1);
  }
}

// The test's stand-in for a Ctrl-C: a check that says stop once another thread has set `stop`.
class FlagCheck final : public util::InterruptCheck {
 public:
  std::atomic<bool> stop{false};

 private:
  bool run() override { return stop.load(); }
};

// A check that takes its time while a login waits for the nonce (a signal handler of the program
// that asks the person whether to quit) holds up no message of the connection: the handler stores
// the nonce, and handles what follows it, meanwhile.
TEST_F(ConnectorTest, ALongCheckDuringTheNonceWaitHoldsUpNoMessage) {
  ASSERT_TRUE(gw().configure({{"nonce", {{"mode", "omit"}}}}));
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  ASSERT_EQ(events(1), std::vector{SdkEvent::Kind::Connected});
  struct SlowCheck final : util::InterruptCheck {
    std::function<bool()> meanwhile;
    std::optional<bool> handled;  // what the first run saw

   private:
    bool run() override {
      if (!handled) handled = meanwhile();
      return false;
    }
  } check;
  check.meanwhile = [&] {
    (void)gw().push_nonce();
    gw().push_text(R"({"_c":"C","_t":"XBS.XBSAUTHN","U":"u"}{"_oxtp":78,"aupt":"k"})");
    return events(2, 3s).size() == 2;
  };
  std::optional<Nonce> nonce;
  {
    util::InterruptScope scope(check);
    auto waited = wait_for_nonce(*rig_->connector);
    ASSERT_TRUE(waited.has_value()) << waited.error().display();
    nonce = *waited;
  }
  EXPECT_EQ(check.handled, std::optional(true));
  ASSERT_TRUE(nonce.has_value());
  EXPECT_EQ(nonce->text, pushed_nonces().back());
}

// An interrupted call ends within a slice of the interruption, telling that its request had gone
// out (a query leaves that out: it can be asked again); the same thread sends nothing more under
// that check, and the connection, still up, serves the next call (its reply is its own, not the
// withdrawn call's, answered late).
TEST_F(ConnectorTest, AnInterruptedCallEndsAtOnceAndTheConnectionServesTheNext) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  gw().reply("GetXBFTXOrd", {{"delay_ms", 1500}, {"status", {{"code", 0}}}, {"body", {{"late", true}}}}, 1);
  gw().reply("GetXBFTXOrd", {{"delay_ms", 2000}, {"body", {{"next", true}}}}, 1);
  {
    FlagCheck check;
    util::InterruptScope scope(check);
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      (void)gw().wait_frames(1, 5s, {{"oprn", "GetXBFTXOrd"}});
      std::this_thread::sleep_for(100ms);
      stopped = std::chrono::steady_clock::now();
      check.stop = true;
    });
    auto reply = query(Json::object(), kChange);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), GeneralError(Interrupted{.request_sent = true}));
    EXPECT_LT(ended - stopped, 250ms);
    const auto ids = rig_->shared->request_id.load();
    EXPECT_EQ(query(Json::object(), kChange).error(), GeneralError(Interrupted{}));
    EXPECT_EQ(rig_->shared->request_id.load(), ids);
  }
  EXPECT_TRUE(rig_->connector->connected());
  auto next = query();
  ASSERT_TRUE(next.has_value()) << next.error().display();
  EXPECT_TRUE(next->contains("next"));
  EXPECT_EQ(gw().frames({{"oprn", "GetXBFTXOrd"}}).size(), 2u);
}

// The last drop of a connector whose gateway has stopped reading (its closing handshake is never
// answered) waits at most the handshake's 2 s limit, and an interrupted one cuts the connection
// at once.
TEST_F(ConnectorTest, DroppingAConnectorWaitsAtMostTheCloseLimitAndAnInterruptCutsItShort) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "waits");
    rig_ = std::make_unique<ConnectorRig>(gw().wss_url());
    ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
    ASSERT_TRUE(gw().reading(false));
    FlagCheck check;
    check.stop = interrupted;
    util::InterruptScope scope(check);
    const auto start = std::chrono::steady_clock::now();
    rig_->connector.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    if (interrupted) {
      EXPECT_LT(took, 1s);
    } else {
      EXPECT_GT(took, 1500ms);
      EXPECT_LT(took, 3s);
    }
    ASSERT_TRUE(gw().reading(true));
  }
}

// The connection ends (its handler fails the calls waiting on it) while a call is between its
// connected check and its registration: the call fails with the closed-connection text, nothing is
// sent, rather than waiting for a reply that nobody would deliver.
TEST_F(ConnectorTest, ACallRacingTheEndOfItsConnectionFailsAsClosed) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  // The call's debug line is written between the two steps: there, the connection ends as its
  // handler ends it.
  struct EndsTheConnection final : log::Sink {
    explicit EndsTheConnection(std::shared_ptr<ConnectorShared> s) : shared(std::move(s)) {}
    void write(const log::Record& record) override {
      if (!record.message.starts_with("[method call] = ")) return;
      std::lock_guard lock(shared->generation_mutex);
      shared->connected.store(false);
      shared->registry->cancel_outstanding_calls();
    }
    std::shared_ptr<ConnectorShared> shared;
  };
  struct Installed {
    explicit Installed(std::shared_ptr<log::Sink> sink) { log::set_sink(std::move(sink), log::Level::Trace); }
    ~Installed() { log::set_sink(nullptr, log::Level::Off); }
  };
  std::expected<Json, GeneralError> result;
  {
    Installed sink(std::make_shared<EndsTheConnection>(rig_->shared));
    result = query();
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Unable to make method calls because underlying connection is closed");
  EXPECT_EQ(rig_->shared->registry->outstanding(), 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(gw().frames({{"oprn", "GetXBFTXOrd"}}).empty());
}

// The gateway closes the connection and its handler has not yet handled the end (held here in its
// first log line as it leaves: a thread that has not been woken yet): the connector still counts
// as connected, on a connection that has ended. A login made then, as a program makes it right
// after a call learnt of the end, connects afresh: the end is reported once, before the new
// connection's events, and the handler, once it goes on, adds nothing.
TEST_F(ConnectorTest, ALoginBeforeTheHandlerHasHandledTheEndOfItsConnectionConnectsAfresh) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  struct HoldsTheHandler final : log::Sink {
    void write(const log::Record& record) override {
      if (!record.message.starts_with("Shutting down message handling loop") || held.exchange(true)) return;
      reached.set_value();
      (void)released.wait_for(10s);
    }
    std::atomic<bool> held{false};
    std::promise<void> reached;
    std::shared_future<void> released;
  };
  std::promise<void> release;
  auto sink = std::make_shared<HoldsTheHandler>();
  sink->released = release.get_future().share();
  struct Installed {
    Installed(std::shared_ptr<log::Sink> sink, std::promise<void>& release) : release(release) {
      log::set_sink(std::move(sink), log::Level::Trace);
    }
    ~Installed() {
      release.set_value();
      log::set_sink(nullptr, log::Level::Off);
    }
    std::promise<void>& release;
  };
  std::expected<Json, GeneralError> login;
  {
    Installed installed(sink, release);
    const auto ended = rig_->connector->connection();
    ASSERT_TRUE(gw().close());
    ASSERT_EQ(sink->reached.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(ended->wait_finished(10s));
    ASSERT_TRUE(rig_->connector->connected());
    login = authenticate_password(*rig_->connector, "A123456789", "pw", "2.5.0");
  }
  ASSERT_TRUE(login.has_value()) << login.error().display();
  const auto connections = gw().connections();
  ASSERT_EQ(connections.size(), 2u);
  auto frames = gw().frames({{"oprn", "AthMFAAUTHN"}});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].conn, connections[1]["id"].get<int>());
  std::this_thread::sleep_for(300ms);  // the old handler has gone on: nothing more comes of it
  using K = SdkEvent::Kind;
  EXPECT_EQ(events(4, 1s), (std::vector{K::Connected, K::Disconnect, K::Connected}));
  EXPECT_TRUE(rig_->connector->connected());
  EXPECT_TRUE(query().has_value());
}

// A silent gateway: each silent interval is one PongMissed event, and the interval that brings the
// count to its limit ends the connection with exactly one Disconnect after them.
TEST_F(ConnectorTest, MissedPongsAreReportedInOrderThenOneDisconnect) {
  ASSERT_TRUE(gw().configure({{"answer_pings", false}}));
  rig_ = std::make_unique<ConnectorRig>(gw().wss_url(), 1, 3);
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  using K = SdkEvent::Kind;
  const std::vector expected = {K::Connected, K::PongMissed, K::PongMissed, K::PongMissed, K::Disconnect};
  EXPECT_EQ(events(expected.size(), 10s), expected);
  EXPECT_FALSE(rig_->connector->connected());
  EXPECT_TRUE(query().error().is<ConnectionClosed>());
  std::this_thread::sleep_for(1500ms);  // a further interval passes: nothing more comes
  EXPECT_EQ(events(expected.size() + 1, 0ms), expected);
}

TEST_F(ConnectorTest, DisconnectIsIdempotentAndReportedOnce) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  ws_disconnect(*rig_->connector);
  ws_disconnect(*rig_->connector);
  ASSERT_TRUE(rig_->shared->wait_handlers_finished(10s));
  EXPECT_FALSE(rig_->connector->connected());
  EXPECT_TRUE(query().error().is<ConnectionClosed>());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events(2), (std::vector{SdkEvent::Kind::Connected, SdkEvent::Kind::Disconnect}));
  // The connection field keeps the closed connection; the next connect replaces it.
  EXPECT_NE(rig_->connector->connection(), nullptr);
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  EXPECT_TRUE(query().has_value());
}

// Dropping a connector joins its threads: when the destructor returns, the handler of every
// connection it opened has ended and no thread holds a connection (or its TLS context) any more,
// so nothing of it can run into the process's exit.
TEST_F(ConnectorTest, DroppingTheConnectorJoinsItsHandlersAndReleasesEveryConnection) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  std::weak_ptr<transport::WebSocketConnection> first = rig_->connector->connection();
  ASSERT_TRUE(ws_reconnect(*rig_->connector).has_value());
  std::weak_ptr<transport::WebSocketConnection> second = rig_->connector->connection();
  rig_->connector.reset();
  {
    std::lock_guard lock(rig_->shared->handlers_mutex);
    EXPECT_EQ(rig_->shared->running_handlers, 0);
  }
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(second.expired());
}

// What the last exit step of a child process below looks at; set before its connector connects.
std::shared_ptr<ConnectorShared> g_exit_child_shared;
std::weak_ptr<transport::WebSocketConnection> g_exit_child_connection;
// How a call still waiting at the exit ended: 0 not yet, 1 ConnectionClosed, 2 otherwise.
std::atomic<int> g_exit_child_call{0};

// Registered before the connector's first connection, so it runs after the library's own exit step
// (which the connection registers) and after the teardown of what was set up since (OpenSSL): by
// then every handler has ended and been joined, the connection's I/O thread has ended, a call that
// was waiting has ended with ConnectionClosed, and the gateway has seen the closing handshake.
void check_exit_child_threads() {
  for (int i = 0; i < 500 && g_exit_child_call.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  const auto connection = g_exit_child_connection.lock();  // the connector keeps its last one
  std::lock_guard lock(g_exit_child_shared->handlers_mutex);
  const bool ended = g_exit_child_shared->running_handlers == 0 &&
                     g_exit_child_shared->handler_threads.empty() &&
                     (!connection || connection->wait_finished(0ms));
  if (!ended) std::_Exit(3);
  if (g_exit_child_call.load() == 2) std::_Exit(4);
  const auto closed = FakeGatewayEnvironment::gateway().wait_closed();
  if (!closed.is_object() || closed["close_rcvd"].is_null()) std::_Exit(5);  // no closing handshake
  // What was registered before this belongs to the parent (its fake gateway among it).
  std::_Exit(0);
}

// A connector left alive (never dropped) when the process exits, idle or with a call waiting on
// another thread that holds the connector's mutex: the exit closes the connection with a closing
// handshake and waits for the connection's threads, so none of them runs into the teardown of
// OpenSSL or of static objects (a sanitizer build also reports any thread that still does).
TEST_F(ConnectorTest, TheProcessExitEndsTheThreadsOfAConnectorLeftAlive) {
  // The child runs this test afresh in a new process (with its own fake gateway): a fork of this
  // threaded process could not start threads under TSan.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool call_waiting : {false, true}) {
    SCOPED_TRACE(call_waiting ? "a call waiting" : "idle");
    if (call_waiting) gw().reply("GetXBFTXOrd", {{"withhold", true}}, 1);
    EXPECT_EXIT(
        {
          g_exit_child_shared = rig_->shared;
          g_exit_child_call = call_waiting ? 0 : 1;
          std::atexit(&check_exit_child_threads);
          if (!ws_connect(*rig_->connector)) std::_Exit(2);
          g_exit_child_connection = rig_->connector->connection();
          if (call_waiting) {
            std::thread([this] {
              std::lock_guard lock(rig_->mutex);
              auto reply = query();
              g_exit_child_call = !reply && reply.error().is<ConnectionClosed>() ? 1 : 2;
            }).detach();
            while (rig_->shared->request_id.load() == 0) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
          }
          (void)rig_->connector.release();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A login straight after a disconnect, over and over: every login connects afresh and sends its
// request on the new connection with that connection's nonce, a call still waiting at the
// disconnect ends with ConnectionClosed, and each connection's Disconnect comes before the next
// Connected (the listener would otherwise log out the login that follows).
TEST_F(ConnectorTest, LoginStraightAfterDisconnectConnectsAfresh) {
  constexpr std::size_t kRounds = 10;
  auto login = [&] { return authenticate_dma(*rig_->connector, "A123456789", "pw", "2.5.0"); };
  ASSERT_TRUE(login().has_value());
  std::vector<SdkEvent::Kind> expected = {SdkEvent::Kind::Connected};
  for (std::size_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    gw().reply("GetXBFTXOrd", {{"withhold", true}}, 1);
    auto waiting =
        methods::start_call(*rig_->connector, methods::prepare_params(kQuery, Json::object(), nullptr, {}));
    ASSERT_TRUE(waiting.has_value()) << waiting.error().display();
    ws_disconnect(*rig_->connector);
    EXPECT_FALSE(rig_->connector->connected());
    auto reply = login();
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    auto ended = methods::wait_call(*waiting, 5s);
    ASSERT_FALSE(ended.has_value());
    EXPECT_TRUE(ended.error().is<ConnectionClosed>());
    expected.insert(expected.end(), {SdkEvent::Kind::Disconnect, SdkEvent::Kind::Connected});
  }
  const auto frames = gw().frames({{"oprn", "AthPWDAUTHN"}});
  const auto connections = gw().connections();
  ASSERT_EQ(frames.size(), kRounds + 1);
  ASSERT_EQ(connections.size(), kRounds + 1);
  for (std::size_t i = 0; i <= kRounds; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].conn, connections[i]["id"].get<int>());
    ASSERT_FALSE(connections[i]["nonces"].empty());
    EXPECT_EQ(frames[i].params["nonce"], connections[i]["nonces"][0]);
  }
  EXPECT_EQ(events(expected.size()), expected);
}

// A thread the system refuses during a connect is the connect's error, in the system's words;
// whichever thread it was (the connection's I/O thread or its handler), the connector is left not
// connected, calls fail with ConnectionClosed, and the next connect works.
TEST_F(ConnectorTest, RefusedThreadAtConnectFailsItAndLeavesNothingConnected) {
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth == 1 ? "I/O thread" : "handler thread");
    SetUp();
    util::refuse_thread_start_for_testing(nth);
    auto connected = ws_connect(*rig_->connector);
    util::refuse_thread_start_for_testing(0);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().display(),
              "WebSocket connect failed: failed to spawn thread: Resource temporarily unavailable");
    EXPECT_FALSE(rig_->connector->connected());
    auto refused = query();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<ConnectionClosed>());
    ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
    EXPECT_TRUE(query().has_value());
    TearDown();
  }
}

TEST_F(ConnectorTest, PushesAndRecoveryOverTheWire) {
  ASSERT_TRUE(ws_connect(*rig_->connector).has_value());
  gw().push_text(R"({"_c":"C","_t":"XBS.XBSAUTHN","U":"u"}{"_oxtp":78,"aupt":"k"})");
  EXPECT_EQ(events(2), (std::vector{SdkEvent::Kind::Connected, SdkEvent::Kind::ApiKeyChanged}));

  std::timed_mutex connector_mutex;
  std::atomic<bool> logged_in = true;
  models::StockCommon common = models::stock_contract_defaults();
  common.clerk = "32800";
  gw().reply("XCPRecover",
             {{"body",
               {{"RECs",
                 {{"RECs", Json::array({{{"ptid", "98"},
                                         {"comp", 6460},
                                         {"domn", 1},
                                         {"mode", 0},
                                         {"subj", "XBFTXORD"},
                                         {"count", 4}}})}}}}}},
             1);
  auto recovered = kavro_sdk::recover_event_data(logged_in, connector_mutex, *rig_->connector, common);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().display();
  EXPECT_EQ(*recovered, (std::vector{models::Recover{"6460", "98", "stock", "order", 4}}));
  auto frames = gw().frames({{"oprn", "XCPRecover"}});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data,
            R"({"_oprn":"XCPRecover","_requestID":"0"}{"_json":1,"clerk":"32800","domn":"1","sbdm":"0"})");
}

}  // namespace
}  // namespace kavro

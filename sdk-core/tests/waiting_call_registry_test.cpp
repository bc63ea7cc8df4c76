#include "transport/waiting_call_registry.h"

#include "logging/log.h"
#include "util/spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kavro::ConnectionClosed;
using kavro::GeneralError;
using kavro::Timeout;
using kavro::transport::CallReply;
using kavro::transport::ReplyWaiter;
using kavro::transport::wait_reply;
using kavro::transport::WaitingCallRegistry;
using Json = nlohmann::json;

namespace {

constexpr auto kLong = std::chrono::seconds(100'000'000);  // the SDK's call time-out
constexpr auto kBound = 5s;                                // no test wait runs longer

std::shared_ptr<WaitingCallRegistry> make_registry() {
  return std::make_shared<WaitingCallRegistry>();
}

// Waits on another thread; the future bounds the test.
std::future<CallReply> wait_async(ReplyWaiter call, std::chrono::nanoseconds timeout = kLong) {
  return std::async(std::launch::async,
                    [call = std::move(call), timeout]() mutable { return wait_reply(call, timeout); });
}

CallReply get_bounded(std::future<CallReply>& f) {
  if (f.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "wait did not end";
    return std::unexpected(GeneralError(Timeout{}));
  }
  return f.get();
}

TEST(WaitingCallRegistry, ReplyReachesItsCallerOnceAndASecondCopyIsADuplicate) {
  kavro::log::ScopedCapture capture;
  auto registry = make_registry();
  auto first = wait_async(registry->register_call("7"));
  auto other = registry->register_call("8");

  Json body = {{"TAStatus", {{"code", 0}}}, {"XBFTXORD", {{"ordn", "A1"}}}};
  ASSERT_TRUE(registry->resolve_call("7", body));
  auto reply = get_bounded(first);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(std::move(*reply).take_json(), body);
  EXPECT_EQ(registry->outstanding(), 1u);  // only "8" is left

  EXPECT_TRUE(registry->resolve_call("7", body));  // nobody waits: logged and dropped
  EXPECT_TRUE(capture.sink().contains("duplicate requestID, 7 Ok({TAStatus, XBFTXORD})",
                                      "sdk_core::transport::waiting_call_registry"));
  EXPECT_TRUE(capture.sink().contains("registered \"7\""));
}

TEST(WaitingCallRegistry, CancelEndsEveryWaiterWithConnectionClosedAndEmptiesTheRegistry) {
  kavro::log::ScopedCapture capture;
  auto registry = make_registry();
  registry->cancel_outstanding_calls();
  ASSERT_EQ(capture.sink().lines().size(), 1u);
  EXPECT_EQ(capture.sink().lines()[0].message, "Cancelling outstanding method calls");

  std::vector<std::future<CallReply>> waiters;
  for (int i = 0; i < 5; ++i) waiters.push_back(wait_async(registry->register_call(std::to_string(i))));
  registry->cancel_outstanding_calls();
  for (auto& w : waiters) {
    auto reply = get_bounded(w);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is<ConnectionClosed>());
    EXPECT_EQ(reply.error().display(), "Unable to make method calls because underlying connection is closed");
  }
  EXPECT_EQ(registry->outstanding(), 0u);
  EXPECT_TRUE(capture.sink().contains("Telling waiting method call \"3\" that the connection closed"));
}

TEST(WaitingCallRegistry, EveryWayAWaitEndsTakesTheEntryOut) {
  auto registry = make_registry();

  // Time-out.
  auto timed = registry->register_call("1");
  auto reply = wait_reply(timed, 20ms);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is<Timeout>());
  EXPECT_EQ(reply.error().display(), "The event waited for never came");
  EXPECT_EQ(registry->outstanding(), 0u);
  EXPECT_TRUE(registry->resolve_call("1", Json::object()));  // late reply: a duplicate, no error

  // A caller that drops its call, and one whose send failed.
  { auto dropped = registry->register_call("2"); }
  auto unsent = registry->register_call("3");
  registry->deregister_call(unsent);
  EXPECT_EQ(registry->outstanding(), 0u);

  // A delivered error ends the wait with that error.
  auto broken = registry->register_call("4");
  ASSERT_TRUE(registry->resolve_call(
      "4", std::unexpected(GeneralError(kavro::KavroError::response_parse_error("x")))));
  auto parse_error = wait_reply(broken, kLong);
  ASSERT_FALSE(parse_error);
  EXPECT_EQ(parse_error.error().display(), "回傳格式解析失敗: 原因 x 請洽所屬營業員");
  EXPECT_EQ(registry->outstanding(), 0u);
}

TEST(WaitingCallRegistry, ReRegisteringAnIdHandsTheReplyToTheLaterCallerOnly) {
  auto registry = make_registry();
  auto earlier = registry->register_call("5");
  auto later = registry->register_call("5");

  // The earlier caller's sending side is gone: its wait ends at once, without its time-out.
  auto earlier_reply = wait_reply(earlier, kLong);
  ASSERT_FALSE(earlier_reply);
  EXPECT_TRUE(earlier_reply.error().is<ConnectionClosed>());
  EXPECT_EQ(registry->outstanding(), 1u);  // the earlier wait did not take the later entry

  ASSERT_TRUE(registry->resolve_call("5", Json{{"n", 2}}));
  auto later_reply = wait_reply(later, kLong);
  ASSERT_TRUE(later_reply);
  EXPECT_EQ(std::move(*later_reply).take_json()["n"], 2);
}

TEST(WaitingCallRegistry, RepliesKeepTheirValuesOutOfTheLog) {
  kavro::log::ScopedCapture capture;
  auto registry = make_registry();
  auto call = registry->register_call("9");
  ASSERT_TRUE(registry->resolve_call("9", Json{{"token", "s3cret-token"}}));
  ASSERT_TRUE(registry->resolve_call("9", Json{{"token", "s3cret-token"}}));
  EXPECT_TRUE(capture.sink().contains("Resolving call: Ok({token})"));
  EXPECT_FALSE(capture.sink().contains("s3cret-token"));
}

TEST(WaitingCallRegistry, RegistryGoneWhileWaiting) {
  auto registry = make_registry();
  auto call = registry->register_call("1");
  registry.reset();
  auto reply = wait_reply(call, kLong);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is<ConnectionClosed>());
}

// A gateway on another machine as the callers' watch clock shows it: each reading is a step beyond a
// window later than the one before, and the reply to the call in wait comes as the second reading
// of a watch (the one that finds its time up) is taken, never while it looks. A caller that does not
// watch reads no clock and gets no reply: its wait times out.
struct LateGateway {
  static std::chrono::steady_clock::time_point now() {
    ns += (2 * kavro::util::kWatchWindow).count();
    if (++readings == 2 && !in_wait.empty()) {
      (void)registry->resolve_call(in_wait, Json("late"));
      in_wait.clear();
    }
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
  }
  // The test's thread, which is the caller's: no lock.
  static inline WaitingCallRegistry* registry = nullptr;
  static inline std::string in_wait;
  static inline int readings = 0;
  static inline std::int64_t ns = 0;
};

// Replies that come later than a watch lasts: the callers' first watches catch nothing, and from
// then on a caller sleeps at once but for a rare retry. A reply that is there before the wait is no
// watch at all.
TEST(WaitingCallRegistry, ReplyWatchesThatCatchNothingTurnThemselvesOff) {
  kavro::util::set_spin_allowed_for_testing(true);
  auto registry = std::make_shared<WaitingCallRegistry>(&LateGateway::now);
  LateGateway::registry = registry.get();
  const auto& watch = registry->reply_watch();
  constexpr int kCalls = 100;
  std::uint64_t answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto call = registry->register_call(std::to_string(i));
    LateGateway::in_wait = call.call_id();
    LateGateway::readings = 0;
    if (wait_reply(call, 1ms)) ++answered;
  }
  // Two misses turn them off; from then on one wait in kRetryEvery watches.
  EXPECT_EQ(watch.hits(), 0u);
  EXPECT_EQ(watch.misses(), 2u + (kCalls - 2) / kavro::util::WatchBet::kRetryEvery);
  EXPECT_EQ(answered, watch.misses()) << "a caller that watched missed its reply";

  const auto watched = watch.hits() + watch.misses();
  LateGateway::in_wait.clear();
  for (int i = 0; i < 100; ++i) {
    auto call = registry->register_call("ready");
    ASSERT_TRUE(registry->resolve_call("ready", Json(i)));
    ASSERT_TRUE(wait_reply(call, kBound));
  }
  EXPECT_EQ(watch.hits() + watch.misses(), watched);
  kavro::util::set_spin_allowed_for_testing(std::nullopt);
}

// Many callers, one resolver and a cancel racing with the replies: every wait ends, each with
// exactly one outcome, and nothing is left registered.
TEST(WaitingCallRegistry, ResolveAndCancelRaceWithManyCallers) {
  auto registry = make_registry();
  constexpr int kCallers = 8;
  constexpr int kRounds = 200;
  std::atomic<int> replies{0}, closed{0};
  std::barrier sync(kCallers + 1);
  std::vector<std::jthread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        auto call = registry->register_call(std::to_string(c * kRounds + r));
        sync.arrive_and_wait();
        auto reply = wait_reply(call, kBound);
        if (reply) {
          ++replies;
        } else {
          EXPECT_TRUE(reply.error().is<ConnectionClosed>()) << reply.error().display();
          ++closed;
        }
        sync.arrive_and_wait();
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    sync.arrive_and_wait();
    for (int c = 0; c < kCallers; c += 2)
      (void)registry->resolve_call(std::to_string(c * kRounds + r), Json(r));
    if (r % 3 == 0) registry->cancel_outstanding_calls();
    for (int c = 1; c < kCallers; c += 2)
      (void)registry->resolve_call(std::to_string(c * kRounds + r), Json(r));
    sync.arrive_and_wait();
  }
  callers.clear();
  EXPECT_EQ(replies + closed, kCallers * kRounds);
  EXPECT_GT(closed, 0);
  EXPECT_EQ(registry->outstanding(), 0u);
}

}  // namespace

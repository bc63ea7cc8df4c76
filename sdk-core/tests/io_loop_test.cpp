// The I/O thread's loop (transport/io_loop.h) on a thread of its own over a bare io_context, fed
// with handlers by the test: what it watches for after its work, when it stops, and which hand-overs
// it takes for wake-ups. The loop reads a clock of the test's: a window ends when the test says, not
// when the machine happens to run the thread late, so that what each window catches does not hang
// on the CPUs the machine has.
#include "transport/io_loop.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

namespace net = boost::asio;
namespace util = kavro::util;
using kavro::transport::IoLoop;

// Spins (yielding) until `done` or 10 s; false on the time-out.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The loop's clock. Standing still, a window lasts until what it watches for comes; moving on by
// two windows at each reading, a window catches only what is ready at once. It counts the readings
// of the loop's thread: one after the thread's last handler shows the thread inside a window.
class TestClock {
 public:
  static std::chrono::steady_clock::time_point now() {
    if (on_loop_thread) readings.fetch_add(1);
    const std::int64_t step = step_ns.load();
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.fetch_add(step) + step));
  }
  static void stand_still() { step_ns = 0; }
  static void end_every_window() { step_ns = (2 * util::kWatchWindow).count(); }
  static void advance(std::chrono::nanoseconds by) { ns += by.count(); }

  static inline std::atomic<std::uint64_t> readings{0};
  static inline thread_local bool on_loop_thread = false;

 private:
  static inline std::atomic<std::int64_t> ns{1'000'000'000};
  static inline std::atomic<std::int64_t> step_ns{0};
};

class LoopRig : public ::testing::Test {
 protected:
  void SetUp() override {
    util::set_spin_allowed_for_testing(true);
    TestClock::stand_still();
  }
  void TearDown() override {
    work_.reset();
    ioc_.stop();  // also ends a window that the clock keeps open
    thread_.join();
    util::set_spin_allowed_for_testing(std::nullopt);
  }

  // Work posted to the loop's thread as a message or a caller's frame comes; `handled_` counts it
  // once run.
  void post(std::function<void()> work) {
    net::post(ioc_, [this, work = std::move(work)] {
      work();
      handled_in_sleep_ = loop_.handover().sleep;
      ++handled_;
    });
  }
  [[nodiscard]] bool until_handled(int count) {
    return eventually([&] { return handled_.load() == count; });
  }

  // A message read off the socket; true once the loop has handled it.
  [[nodiscard]] bool message() {
    const int before = handled_.load();
    post([this] { loop_.read(); });
    return until_handled(before + 1);
  }

  // A caller's frame handed over to the loop, as a caller does it.
  void post_hand_over() {
    post([this, handover = loop_.handover()] { loop_.handed_over(handover); });
  }
  // True once the loop has run it.
  [[nodiscard]] bool hand_over() {
    const int before = handled_.load();
    post_hand_over();
    return until_handled(before + 1);
  }

  // Waits until the thread sleeps after the work it has run, its watching done.
  [[nodiscard]] bool until_asleep() {
    return eventually([&] {
      const std::uint64_t sleep = loop_.handover().sleep;
      return sleep != 0 && sleep != handled_in_sleep_.load();
    });
  }

  // Waits until the thread watches the window after the work it has run (while the clock stands
  // still, that window lasts until something comes).
  [[nodiscard]] bool until_in_a_window() {
    const std::uint64_t before = TestClock::readings.load();
    return eventually([&] { return TestClock::readings.load() > before; });
  }

  // Messages that each find the thread asleep, the first included.
  [[nodiscard]] bool messages_to_a_sleeping_thread(int count) {
    for (int i = 0; i < count; ++i) {
      if (!until_asleep() || !message()) return false;
    }
    return true;
  }

  // A message that wakes the thread, and `count` more that each come while it watches; true once
  // it watches again after the last (the window that caught it is counted by then).
  [[nodiscard]] bool stream(int count) {
    if (!messages_to_a_sleeping_thread(1)) return false;
    for (int i = 0; i < count; ++i) {
      if (!until_in_a_window() || !message()) return false;
    }
    return until_in_a_window();
  }

  std::uint64_t read_watches() const { return loop_.after_read().hits() + loop_.after_read().misses(); }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  IoLoop loop_{ioc_, &TestClock::now};
  std::atomic<int> handled_{0};
  // The sleep that the last work handled ended (0: it came while the thread was awake).
  std::atomic<std::uint64_t> handled_in_sleep_{0};
  std::jthread thread_{[this] {
    TestClock::on_loop_thread = true;
    loop_.run();
  }};
};

// Messages further apart than a window (pushes at 500/s, replies of a distant gateway): the first
// windows catch nothing, and then the thread sleeps right after its work, but for a rare retry.
TEST_F(LoopRig, WindowsThatCatchNothingTurnTheWatchingOff) {
  TestClock::end_every_window();
  constexpr int kMessages = 100;
  ASSERT_TRUE(messages_to_a_sleeping_thread(kMessages));
  ASSERT_TRUE(until_asleep());
  // Two misses turn it off; from then on one wait in kRetryEvery watches.
  EXPECT_EQ(loop_.after_read().hits(), 0u);
  EXPECT_EQ(loop_.after_read().misses(), 2u + (kMessages - 2) / util::WatchBet::kRetryEvery);
  EXPECT_EQ(loop_.after_write().hits() + loop_.after_write().misses(), 0u) << "no write was done";
}

// A stream that each window catches keeps the thread polling, and the first window that catches
// nothing ends the polling: the stream's end costs one empty window, whatever the record of hits
// behind it. Once watching no longer pays (here: the gate shuts) the polling ends with the window
// under way, though the stream goes on.
TEST_F(LoopRig, AStreamKeepsThePollingOnlyWhileEachWindowCatchesAndWatchingPays) {
  constexpr int kStream = 20;
  ASSERT_TRUE(stream(kStream));
  EXPECT_EQ(loop_.after_read().hits(), static_cast<std::uint64_t>(kStream)) << "a window let a message by";
  EXPECT_EQ(loop_.after_read().misses(), 0u);

  TestClock::end_every_window();  // the stream ends: the window under way catches nothing
  ASSERT_TRUE(until_asleep());
  EXPECT_EQ(loop_.after_read().misses(), 1u) << "the polling went on past an empty window";

  TestClock::stand_still();
  ASSERT_TRUE(stream(kStream));
  EXPECT_EQ(loop_.after_read().hits(), 2u * kStream) << "a stream after a pause was not watched at once";
  util::set_spin_allowed_for_testing(false);
  const auto watched = read_watches();
  ASSERT_TRUE(message());  // caught by the window under way
  ASSERT_TRUE(messages_to_a_sleeping_thread(10));
  EXPECT_EQ(read_watches(), watched + 1) << "windows were watched after watching stopped paying";
}

// Once watching has lost, a caller's frame that wakes the thread shows whether a watch would have
// caught it: one that came long after the thread fell asleep keeps the watching off, one that came
// at once (a burst of orders after a pause) turns it back on without waiting for a retry.
TEST_F(LoopRig, AFrameThatAWatchWouldHaveCaughtTurnsTheWatchingBackOn) {
  TestClock::end_every_window();
  ASSERT_TRUE(messages_to_a_sleeping_thread(3));
  ASSERT_TRUE(until_asleep());
  ASSERT_FALSE(loop_.after_read().winning());
  const auto watched = read_watches();

  TestClock::stand_still();
  TestClock::advance(2ms);
  ASSERT_TRUE(hand_over());
  ASSERT_TRUE(until_asleep());
  EXPECT_EQ(read_watches(), watched) << "a frame 2 ms after the sleep began turned the watching on";

  // The clock has stood still since this sleep began: the frame comes at once.
  ASSERT_TRUE(hand_over());
  TestClock::end_every_window();  // the watch that follows catches nothing, and ends
  ASSERT_TRUE(until_asleep());
  EXPECT_EQ(read_watches(), watched + 1) << "the wait after a frame that came at once was not watched";
}

// A hand-over that waited behind a handler the thread was running is no wake-up; one that found the
// thread asleep is. The clock moves on at each reading: each hand-over takes time.
TEST_F(LoopRig, OnlyAHandOverThatFoundTheThreadAsleepIsTakenForAWakeUp) {
  util::set_spin_allowed_for_testing(false);  // the thread sleeps right after its work
  TestClock::end_every_window();
  std::latch busy(1), release(1);
  net::post(ioc_, [&] {
    busy.count_down();
    release.wait();
  });
  busy.wait();
  const auto before = util::wake_average();
  post_hand_over();
  release.count_down();
  ASSERT_TRUE(until_handled(1));
  EXPECT_EQ(util::wake_average(), before) << "a wait in the queue taken for a wake-up";

  ASSERT_TRUE(until_asleep());
  ASSERT_TRUE(hand_over());
  EXPECT_NE(util::wake_average(), before);
  EXPECT_GT(util::wake_average(), 0ns);
}

}  // namespace

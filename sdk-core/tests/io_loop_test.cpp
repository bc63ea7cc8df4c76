// The I/O thread's loop (transport/io_loop.h) on a thread of its own over a bare io_context, fed
// with handlers by the test: what it watches for after its work, when it stops, and which hand-overs
// it takes for wake-ups.
#include "transport/io_loop.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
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

class LoopRig : public ::testing::Test {
 protected:
  void SetUp() override { util::set_spin_allowed_for_testing(true); }
  void TearDown() override {
    net::post(ioc_, [this] {
      stopping_ = true;
      peer_.cancel();
    });
    work_.reset();
    thread_.join();
    util::set_spin_allowed_for_testing(std::nullopt);
  }

  // Messages read off the socket every `every`, handled on the loop's thread: a timer stands for the
  // peer, so that what comes when does not hang on the test thread's scheduling.
  void stream_every(std::chrono::microseconds every) {
    net::post(ioc_, [this, every] { next_message(every); });
  }

  // Ends the stream (its next message does not come).
  void stop_stream() {
    net::post(ioc_, [this] {
      stopping_ = true;
      peer_.cancel();
    });
  }

  // Hands the loop a frame as a caller does, and waits until the loop has run it.
  void hand_over() {
    std::atomic<bool> ran{false};
    net::post(ioc_, [this, &ran, handover = loop_.handover()] {
      loop_.handed_over(handover);
      ran = true;
    });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
  }

  std::uint64_t read_watches() const { return loop_.after_read().hits() + loop_.after_read().misses(); }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  IoLoop loop_{ioc_};
  std::atomic<int> ran_{0};
  net::steady_timer peer_{ioc_};  // the loop's thread
  bool stopping_ = false;         // the loop's thread
  std::jthread thread_{[this] { loop_.run(); }};

 private:
  void next_message(std::chrono::microseconds every) {
    peer_.expires_after(every);
    peer_.async_wait([this, every](boost::system::error_code ec) {
      if (ec || stopping_) return;
      loop_.read();
      ++ran_;
      next_message(every);
    });
  }
};

// Messages further apart than a window (pushes at 500/s, replies of a distant gateway): the first
// windows catch nothing, and then the thread sleeps right after its work, but for a rare retry.
TEST_F(LoopRig, WindowsThatCatchNothingTurnTheWatchingOff) {
  stream_every(2ms);
  ASSERT_TRUE(eventually([&] { return ran_.load() >= 100; }));
  // Two misses turn it off and one wait in 64 is retried; a window that a busy machine stretches may
  // catch a message now and then, which costs two more windows each.
  EXPECT_GE(loop_.after_read().misses(), 2u);
  EXPECT_LE(read_watches(), 8u);
  EXPECT_EQ(loop_.after_write().hits() + loop_.after_write().misses(), 0u) << "no write was done";
}

// A stream that each window catches keeps the thread polling; once watching no longer pays (here:
// the gate shuts) the polling ends with the window under way, though the stream goes on.
TEST_F(LoopRig, AStreamKeepsThePollingOnlyWhileWatchingPays) {
  stream_every(20us);
  ASSERT_TRUE(eventually([&] { return loop_.after_read().hits() >= 20; }));
  util::set_spin_allowed_for_testing(false);
  std::this_thread::sleep_for(5ms);
  const auto watched = read_watches();
  const int handled = ran_.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(ran_.load(), handled) << "the stream went on";
  // At most the window that a busy machine kept under way until now.
  EXPECT_LE(read_watches(), watched + 1) << "windows were watched after watching stopped paying";
}

// Once watching has lost, a caller's frame that wakes the thread shows whether a watch would have
// caught it: one that came long after the thread fell asleep keeps the watching off, one that came
// at once (a burst of orders after a pause) turns it back on without waiting for a retry.
TEST_F(LoopRig, AFrameThatAWatchWouldHaveCaughtTurnsTheWatchingBackOn) {
  stream_every(2ms);
  ASSERT_TRUE(eventually([&] { return ran_.load() >= 5; }));
  stop_stream();
  ASSERT_FALSE(loop_.after_read().winning());
  const auto watched = read_watches();

  ASSERT_TRUE(eventually([&] { return loop_.asleep(); }));
  std::this_thread::sleep_for(2ms);
  hand_over();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(read_watches(), watched) << "a frame 2 ms after the sleep began turned the watching on";

  // A message wakes the thread, which falls asleep again after it (a sleep of another number): the
  // frame follows at once. A busy machine may hold this thread back for longer than a window: a few
  // tries, well below a retry's 64 waits.
  for (int attempt = 0; attempt < 10 && read_watches() == watched; ++attempt) {
    std::atomic<std::uint64_t> woken_from{0};
    net::post(ioc_, [&] { woken_from = loop_.handover().sleep; });
    ASSERT_TRUE(eventually([&] {
      const auto sleep = loop_.handover().sleep;
      return woken_from.load() != 0 && sleep != 0 && sleep != woken_from.load();
    }));
    hand_over();
    std::this_thread::sleep_for(2ms);  // the watch that follows the frame at once
  }
  EXPECT_GT(read_watches(), watched) << "the wait after a frame that came at once was not watched";
}

// A hand-over that waited behind a handler the thread was running is no wake-up; one that found the
// thread asleep is.
TEST_F(LoopRig, OnlyAHandOverThatFoundTheThreadAsleepIsTakenForAWakeUp) {
  util::set_spin_allowed_for_testing(false);  // the thread sleeps right after its work
  std::latch busy(1), release(1);
  net::post(ioc_, [&] {
    busy.count_down();
    release.wait();
  });
  busy.wait();
  std::atomic<int> handed{0};
  auto hand_over = [&] {
    net::post(ioc_, [&, handover = loop_.handover()] {
      loop_.handed_over(handover);
      ++handed;
    });
  };
  const auto before = util::wake_average();
  hand_over();
  std::this_thread::sleep_for(5ms);
  release.count_down();
  ASSERT_TRUE(eventually([&] { return handed.load() == 1; }));
  EXPECT_EQ(util::wake_average(), before) << "5 ms in the queue taken for a wake-up";

  ASSERT_TRUE(eventually([&] { return loop_.asleep(); }));
  std::this_thread::sleep_for(2ms);  // in the reactor's wait by now
  hand_over();
  ASSERT_TRUE(eventually([&] { return handed.load() == 2; }));
  EXPECT_NE(util::wake_average(), before);
  EXPECT_GT(util::wake_average(), 0ns);
}

}  // namespace

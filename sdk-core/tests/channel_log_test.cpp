/*
 * Runs the channel through real threads and checks the log macros against a capturing sink.
 * Senders are copied into the threads that use them, while the receiver stays with the test body,
 * so the end of the last sender decides when receiving stops. The channel tests build their own
 * channel; the log test works on one sink shared by the whole process and must take it away again
 * before it ends.
 */
#include "logging/log.h"
#include "util/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Channel, DeliversInOrderFromManyProducersAndEndsWhenSendersGone) {
  auto [tx, rx] = kavro::make_channel<int>();
  constexpr int kPerThread = 2000;
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < 4; ++t) {
      // The init-capture gives the thread its own copy of the sender, which dies with the thread's
      // callable. A captured reference would leave the channel's sender count untouched by the
      // producers.
      producers.emplace_back([tx = tx, t] {
        for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(tx.send(t * kPerThread + i));
      });
    }
  }
  { auto gone = std::move(tx); }
  std::vector<int> last(4, -1);
  int count = 0;
  // This loop can end only because the block above moved the last sender into a local that died
  // there. With tx still alive, recv would wait forever after value 8000.
  while (auto v = rx.recv()) {
    int t = *v / kPerThread;
    EXPECT_GT(*v, last[t]);  // per-producer order is kept
    last[t] = *v;
    ++count;
  }
  EXPECT_EQ(count, 4 * kPerThread);
  EXPECT_EQ(rx.recv().error(), kavro::RecvError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), kavro::RecvError::Disconnected);
}

TEST(Channel, TimeoutsEmptyAndClosedReceiver) {
  auto [tx, rx] = kavro::make_channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), kavro::RecvError::Empty);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).error(), kavro::RecvError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::jthread late([tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send("late");
  });
  auto got = rx.recv_for(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "late");

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(stop.get_token(), 10s).error(), kavro::RecvError::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  rx.close();
  EXPECT_FALSE(tx.send("dropped"));
}

// A teardown drops what waits for a receiver that is busy elsewhere: the values go at once, later
// sends fail, and the receiver finds the channel empty.
TEST(Channel, ACloserDropsTheQueueWhileTheReceiverIsBusy) {
  auto [tx, rx] = kavro::make_channel<std::string>();
  auto closer = rx.closer();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(std::string(100, 'x')));
  std::size_t dropped = 0;
  std::jthread teardown([&] { dropped = closer.close(); });
  teardown.join();
  EXPECT_EQ(dropped, 100u);
  EXPECT_FALSE(tx.send("after"));
  EXPECT_FALSE(tx.receiver_alive());
  // The error is Empty and not Disconnected, because tx still exists.
  EXPECT_EQ(rx.try_recv().error(), kavro::RecvError::Empty);
  EXPECT_EQ(closer.close(), 0u);
  rx.close();
  EXPECT_EQ(closer.close(), 0u);
}

TEST(Log, NothingBeforeSetupAndLevelFiltering) {
  int formatted = 0;
  auto expensive = [&] {
    ++formatted;
    return 1;
  };
  KLOG_ERROR("client", "x {}", expensive());
  EXPECT_EQ(formatted, 0);  // no sink installed: the arguments are not even evaluated

  auto sink = std::make_shared<kavro::log::CaptureSink>();
  kavro::log::set_sink(sink, kavro::log::Level::Info);
  KLOG_DEBUG("client", "dropped {}", expensive());
  KLOG_INFO("notify", "kept {}", expensive());
  EXPECT_EQ(formatted, 1);
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "notify");
  EXPECT_EQ(lines[0].message, "kept 1");
  EXPECT_TRUE(sink->contains("kept", "notify"));
  EXPECT_FALSE(sink->contains("kept", "client"));
  // The sink is global, so it is removed here; without one even Error is disabled, whatever level
  // is passed.
  kavro::log::set_sink(nullptr, kavro::log::Level::Trace);
  EXPECT_FALSE(kavro::log::enabled(kavro::log::Level::Error));
}

}  // namespace

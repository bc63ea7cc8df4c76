// The channel between the SDK's threads: order, time-outs, the end of either side, watching for a
// value, and what a value costs.
#include "util/channel.h"
#include <allocation_count.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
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
      producers.emplace_back([tx = tx, t] {
        for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(tx.send(t * kPerThread + i));
      });
    }
  }
  { auto gone = std::move(tx); }
  std::vector<int> last(4, -1);
  int count = 0;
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

// The busy wait before a reply wait: it ends at once when something is there for the receiver, and
// only then; a value taken leaves nothing behind that would end the next watch early.
TEST(Channel, AWatchEndsOnAValueOrTheSendersEndAndOtherwiseRunsItsTime) {
  struct Case {
    const char* name;
    std::function<void(kavro::Sender<int>&)> meanwhile;  // on another thread, 20 ms into the watch
    bool ends_early;
  };
  const Case cases[] = {
      {"a value", [](kavro::Sender<int>& tx) { tx.send(7); }, true},
      {"every sender gone", [](kavro::Sender<int>& tx) { tx = kavro::Sender<int>{}; }, true},
      {"nothing", [](kavro::Sender<int>&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = kavro::make_channel<int>();
    // A value sent and taken before the watch.
    ASSERT_TRUE(tx.send(1));
    ASSERT_EQ(rx.recv_for(1s).value_or(0), 1);

    const auto limit = c.ends_early ? std::chrono::nanoseconds(10s) : std::chrono::nanoseconds(200ms);
    // The sender stays with the test: only `meanwhile` may end it.
    std::atomic<bool> acted{false};
    std::jthread other([&] {
      std::this_thread::sleep_for(20ms);
      acted = true;
      c.meanwhile(tx);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.watch_for(limit), c.ends_early);
    const auto watched = std::chrono::steady_clock::now() - start;
    if (c.ends_early) {
      EXPECT_TRUE(acted.load()) << "ended by the value taken before";
    } else {
      EXPECT_GE(watched, 200ms);
    }
    EXPECT_LT(watched, 5s);
    other.join();
    if (c.ends_early) {
      // What ended the watch is there for the receive.
      const auto taken = rx.try_recv();
      EXPECT_TRUE(taken ? *taken == 7 : taken.error() == kavro::RecvError::Disconnected);
    }
  }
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
  EXPECT_EQ(rx.try_recv().error(), kavro::RecvError::Empty);
  EXPECT_EQ(closer.close(), 0u);
  rx.close();
  EXPECT_EQ(closer.close(), 0u);
}

// Values leave in the order they came whatever the mix of sends and receives, also when a value
// waits behind another (the queue's inline first value and its overflow), and drain hands over what
// waits in order.
TEST(Channel, KeepsOrderAcrossInterleavedSendsAndReceives) {
  auto [tx, rx] = kavro::make_channel<std::string>();
  int sent = 0, received = 0;
  for (int burst : {1, 3, 1, 5, 2, 1, 8}) {
    for (int i = 0; i < burst; ++i) ASSERT_TRUE(tx.send(std::to_string(sent++)));
    for (int i = 0; i < (burst + 1) / 2; ++i) EXPECT_EQ(*rx.try_recv(), std::to_string(received++));
  }
  for (const auto& value : rx.drain()) EXPECT_EQ(value, std::to_string(received++));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(rx.try_recv().error(), kavro::RecvError::Empty);
  ASSERT_TRUE(tx.send("again"));
  EXPECT_EQ(*rx.try_recv(), "again");
}

// A call's reply channel: making it allocates its shared state only (with the condition variable's
// own mutex), and one value through it and dropping both ends allocate nothing.
TEST(Channel, OneValueAtATimeAllocatesNoQueue) {
  std::optional<kavro::Receiver<int>> kept;
  std::optional<kavro::Sender<int>> sender;
  const int made = kavro::testing::allocations_during([&] {
    auto [tx, rx] = kavro::make_channel<int>();
    kept.emplace(std::move(rx));
    sender.emplace(std::move(tx));
  });
  EXPECT_LE(made, 2);
  EXPECT_EQ(kavro::testing::allocations_during([&] { ASSERT_TRUE(sender->send(7)); }), 0);
  EXPECT_EQ(kavro::testing::allocations_during([&] {
              EXPECT_EQ(*kept->try_recv(), 7);
              kept.reset();
              sender.reset();
            }),
            0);
}

}  // namespace

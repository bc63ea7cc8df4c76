// fork() of a process that uses the library: the child of a process whose other threads log, connect
// and call at the fork ends, and takes nothing of what the parent's threads share or do. Each case runs
// in a process of its own, which forks.
#include "util/process_fork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_gateway.h"
#include "in_child.h"
#include "kavro/methods/method_call.h"
#include "kavro/ws_connector.h"
#include "logging/layout.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "sdk_rigs.h"
#include "transport/websocket_connection.h"
#include "util/process_exit.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using kavro::testing::expect_clean_exit;
using kavro::testing::forked_child_ends;
using util::OpensslUse;
using util::OpensslUser;
using Clock = std::chrono::steady_clock;

// A use under way on the thread that forks ends in the child: it is not the child's, so it leaves
// the child's count alone (no wrap), and the child's exit waits for nothing.
TEST(ProcessFork, AUseOfTheParentEndsInTheChildWithoutCounting) {
  expect_clean_exit([] {
    std::optional<OpensslUse> use(std::in_place, OpensslUser::Call);
    CHILD_CHECK(forked_child_ends([&] {
      use.reset();
      CHILD_CHECK(util::openssl_uses_under_way(OpensslUser::Call) == 0);
      const auto start = Clock::now();
      util::run_exit_steps();
      CHILD_CHECK(Clock::now() - start < 500ms);
    }));
    CHILD_CHECK(util::openssl_uses_under_way(OpensslUser::Call) == 1);
    use.reset();
    std::_Exit(0);
  });
}

// A fork's child of a process with an open connection, forked from the main thread and from another:
// the connector it inherits is closed there (not connected, no connect), goes at once and holds up no
// exit; nothing reaches the parent's connection, which goes on serving the parent after the child
// has ended.
TEST(ProcessFork, AChildClosesWhatItInheritsAndLeavesTheParentsConnectionAlone) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  expect_clean_exit([&] {
    auto rig = kavro::testing::connected_rig(gw);
    CHILD_CHECK(rig != nullptr);
    CHILD_CHECK(gw.reply("GetXBFTXOrd", {{"status", nlohmann::json::object()}, {"body", {{"ok", 1}}}}));
    const auto query = [&] {
      return methods::call_method(
          *rig->connector,
          methods::prepare_params({"GetXBFTXOrd", "ICPXBF"}, util::Json::object(), nullptr, std::nullopt));
    };
    CHILD_CHECK(query().has_value());
    const auto frames = gw.frames().size();
    const auto child = [&] {
      const auto start = Clock::now();
      CHILD_CHECK(!rig->connector->connected());
      const auto call = query();
      CHILD_CHECK(!call && call.error().is<ConnectionClosed>());
      const auto connect = ws_connect(*rig->connector);
      CHILD_CHECK(!connect && connect.error().is<ConnectionClosed>());
      rig->connector.reset();
      util::run_exit_steps();
      CHILD_CHECK(Clock::now() - start < 1s);
    };
    CHILD_CHECK(forked_child_ends(child));
    bool ended = false;
    std::thread([&] { ended = forked_child_ends(child); }).join();
    CHILD_CHECK(ended);
    CHILD_CHECK(gw.frames().size() == frames && gw.connections().size() == 1);
    CHILD_CHECK(query().has_value());
    std::_Exit(0);
  });
}

// An output that keeps only a count, under a lock of its own as a file's: records take their whole
// way through the logger, its locks included, without filling a disk.
class CountingOutput final : public log::LogOutput {
 public:
  void write(std::chrono::year_month_day, const log::Record&, std::string_view) override {
    std::lock_guard lock(mutex_);
    ++lines_;
  }

 private:
  util::CoreMutex mutex_;
  std::uint64_t lines_ = 0;
};

// How many times the case below forks: a sanitizer's shadow memory makes each fork of its builds cost
// tens of milliseconds, so they fork fewer times (what they look for is a fault of another kind). The
// allocator of AddressSanitizer (as g++ 12 has it) does not hold its locks across fork(): a child
// that allocates while another thread of the parent was allocating at the fork waits for ever in it,
// so that build forks with no connection being opened meanwhile (a connect allocates all the way).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kForks = 150;
constexpr bool kConnectMeanwhile = false;
#elif defined(__SANITIZE_THREAD__)
constexpr int kForks = 150;
constexpr bool kConnectMeanwhile = true;
#else
constexpr int kForks = 600;
constexpr bool kConnectMeanwhile = true;
#endif

// Forks while other threads log and open and close connections: every fork returns, and every child
// logs a record, runs the library's exit (what a child that only calls sys.exit does) and ends. A lock
// of the library that a thread held at the fork and that the child takes (the log's sink, its writers,
// the gate, the lists of connectors and sockets) would hold such a child for ever; it comes once in
// some hundreds of forks, so the case forks many times.
TEST(ProcessFork, EveryChildEndsWhileOtherThreadsLogAndConnect) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  gw.reset();
  gw.trust_test_ca();
  expect_clean_exit([&] {
    auto tree = std::make_shared<log::LogTree>(2);
    for (int i = 0; i < 3; ++i)
      tree->add_child([](std::string_view) { return true; }, log::Layout::ThreeField,
                      std::make_shared<CountingOutput>());
    tree->start_writer();
    CHILD_CHECK(log::install_logger(tree, tree->max_level()));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Bursts of records as a program's threads make them (an order's records, a refused order's),
    // a pause between them: the queue runs empty now and then, as it does in a program.
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&stop, i] {
        for (std::uint64_t n = 0; !stop;) {
          for (int k = 0; k < 100; ++k) KLOG_INFO("client", "thread {} record {}", i, n++);
          std::this_thread::sleep_for(500us);
        }
      });
    }
    threads.emplace_back([&stop, url = gw.wss_url()] {
      while (kConnectMeanwhile && !stop) {
        auto [sender, receiver] = make_channel<transport::TransportMessage>();
        auto connection = transport::websocket_connect(url, std::nullopt, std::move(sender), 30, 2);
        if (!connection) continue;
        transport::websocket_shutdown(**connection);
        (void)(*connection)->wait_finished(1s);
      }
    });
    // A child ends within milliseconds, one that a held lock keeps never does; and a fork that waits
    // for a lock that is never let go never returns (a writer thread that logging keeps busy for good).
    std::atomic<int> ended{0};
    std::atomic<bool> forking{true};
    std::thread forker([&] {
      while (ended < kForks && forked_child_ends(
                                   [] {
                                     KLOG_INFO("client", "a record of the child");
                                     util::run_exit_steps();
                                   },
                                   3s))
        ++ended;
      forking = false;
    });
    int seen = 0;
    for (auto since = Clock::now(); forking; std::this_thread::sleep_for(10ms)) {
      if (ended != seen) {
        seen = ended;
        since = Clock::now();
      } else if (Clock::now() - since > 30s) {
        const std::string what =
            "fork " + std::to_string(seen + 1) + " of " + std::to_string(kForks) + " returned";
        kavro::testing::fail_in_child(what.c_str(), __FILE__, __LINE__);
      }
    }
    forker.join();
    stop = true;
    for (auto& thread : threads) thread.join();
    if (ended != kForks) {
      const std::string what =
          "child " + std::to_string(ended + 1) + " of " + std::to_string(kForks) + " ended";
      kavro::testing::fail_in_child(what.c_str(), __FILE__, __LINE__);
    }
    std::_Exit(0);
  });
}

}  // namespace
}  // namespace kavro

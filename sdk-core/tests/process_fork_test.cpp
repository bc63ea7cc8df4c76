// fork() of a process that uses the library: the child of a process whose other threads log, connect
// and call at the fork ends, and takes nothing of what the parent's threads share or do. Each case runs
// in a process of its own, which forks.
#include "util/process_fork.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "cert/cert.h"
#include "fake_gateway.h"
#include "in_child.h"
#include "kavro/methods/method_call.h"
#include "kavro/ws_connector.h"
#include "logging/layout.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "pki.h"
#include "sdk_rigs.h"
#include "transport/tcp_connect.h"
#include "transport/tls.h"
#include "transport/websocket_connection.h"
#include "util/dates.h"
#include "util/process_exit.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using kavro::testing::expect_clean_exit;
using kavro::testing::fail_in_child;
using kavro::testing::forked_child_ends;
using util::OpensslUse;
using util::OpensslUser;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

// Writes a stack trace on stderr: from the sanitizer's runtime where there is one.
void write_a_report() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  __sanitizer_print_stack_trace();
#else
  (void)!::write(STDERR_FILENO, "a report\n", 9);
#endif
}

// How the fork cases take a child's end (in_child.h): a child that has not ended in time is forked
// again only when it waits inside the sanitizer's runtime for a lock (a futex, a yield), as its
// allocator holds a child forked while another thread allocated. One whose system calls come from
// that runtime for something else (its report written into a pipe that nobody reads, mmap and
// munmap of a loop that keeps allocating) is hung, as is one that sleeps. A child whose body throws
// names the exception and ends with a status of its own.
TEST(ForkedChild, OnlyAWaitInsideTheSanitizersRuntimeIsForkedAgain) {
  using kavro::testing::ChildEnd;
  constexpr int kHangs = -1;
  struct Case {
    const char* name;
    void (*body)();
    std::chrono::milliseconds limit;
    int status;  // its exit status, or kHangs
  };
  const Case cases[] = {
      {"ends", [] {}, 10s, 0},
      {"fails a check", [] { CHILD_CHECK(1 + 1 == 3); }, 10s, 1},
      {"throws what is no std::exception", [] { throw 42; }, 10s, kavro::testing::kThrewStatus},
      {"keeps allocating",
       [] {
         for (;;) {
           auto* block = static_cast<volatile char*>(std::malloc(64 << 20));
           block[0] = 1;
           std::free(const_cast<char*>(block));
         }
       },
       300ms, kHangs},
      {"writes reports into a pipe that nobody reads",
       [] {
         int ends[2];
         CHILD_CHECK(::pipe(ends) == 0 && ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO);
         for (;;) write_a_report();
       },
       300ms, kHangs},
      {"sleeps",
       [] {
         for (;;) ::pause();
       },
       300ms, kHangs},
  };
  expect_clean_exit([&] {
    for (const Case& c : cases) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        kavro::testing::run_caught(c.body, __FILE__, __LINE__);
        std::_Exit(0);
      }
      CHILD_CHECK(pid > 0);
      int status = 0;
      const bool as_expected = c.status == kHangs
                                   ? kavro::testing::await_child(pid, c.limit) == ChildEnd::Hung
                                   : kavro::testing::ended_within(pid, c.limit, status) &&
                                         WIFEXITED(status) && WEXITSTATUS(status) == c.status;
      if (!as_expected) fail_in_child(c.name, __FILE__, __LINE__);
    }
    std::_Exit(0);
  });
}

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

// The process's list of connectors is held across a fork (ForkStep::Connectors): a fork made while
// another thread holds it (a connector being made, the exit closing them) waits until that thread
// lets it go, and the child finds it free: it makes a connector of its own and lets it go.
TEST(ProcessFork, AChildFindsTheListOfConnectorsFreeThatAnotherThreadHeld) {
  expect_clean_exit([] {
    constexpr auto kHeld = 300ms;
    std::atomic<bool> holding{false};
    std::atomic<bool> child_ended{false};
    // Once it has let the list go it only waits: it allocates nothing while the child does.
    std::thread holder([&] {
      hold_live_connectors_for_testing([&] {
        holding = true;
        std::this_thread::sleep_for(kHeld);
      });
      while (!child_ended) std::this_thread::sleep_for(1ms);
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    CHILD_CHECK(forked_child_ends(
        [] {
          std::optional<kavro::testing::ConnectorRig> rig(std::in_place, "wss://localhost:1/none");
          rig.reset();
        },
        5s));
    CHILD_CHECK(Clock::now() - start >= kHeld - 50ms);
    child_ended = true;
    holder.join();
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
constexpr bool kSanitized = true;
constexpr bool kAllocatorHeldAtFork = true;
constexpr bool kThreadsAfterFork = true;
constexpr int kForks = 150;
constexpr bool kConnectMeanwhile = false;
#elif defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
constexpr bool kAllocatorHeldAtFork = false;
// ThreadSanitizer ends a child of a threaded process that starts a thread.
constexpr bool kThreadsAfterFork = false;
constexpr int kForks = 150;
constexpr bool kConnectMeanwhile = true;
#else
constexpr bool kSanitized = false;
constexpr bool kAllocatorHeldAtFork = false;
constexpr bool kThreadsAfterFork = true;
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
    CHILD_CHECK(tree->start_writer());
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

// Forks `forks` times from this thread while `work` runs on `threads` threads of its own; each child
// runs `child` and must end within `limit` (a lock that a thread held at the fork holds such a child
// for ever). Ends the process with a failed check naming the fork that did not.
// Returns the longest that a fork and its child's end took.
template <typename Work, typename Child>
Clock::duration fork_while(int threads, Work work, int forks, Child child,
                           std::chrono::milliseconds limit = 5s) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      while (!stop) work(i);
    });
  std::this_thread::sleep_for(20ms);
  Clock::duration slowest{};
  for (int n = 1; n <= forks; ++n) {
    const auto start = Clock::now();
    if (!forked_child_ends(child, limit)) {
      const std::string what = "child " + std::to_string(n) + " of " + std::to_string(forks) + " ended";
      fail_in_child(what.c_str(), __FILE__, __LINE__);
    }
    slowest = std::max(slowest, Clock::now() - start);
  }
  stop = true;
  for (auto& worker : workers) worker.join();
  return slowest;
}

// The C library converts to local time under a lock of the process, which it does not let go in a
// fork's child: a child forked while threads of the library take the date (a query's, a log line's)
// finds it free, as the program's own time.localtime() there needs it.
TEST(ProcessFork, AChildFindsTheTimeZoneFreeWhileOtherThreadsTakeTheDate) {
  expect_clean_exit([] {
    fork_while(
        4,
        [](int i) {
          if (i % 2 == 0) {
            (void)util::local_today();
          } else {
            (void)log::format_log_time(std::chrono::system_clock::now());
          }
        },
        kSanitized ? 40 : 200,
        [] {
          const std::time_t now = std::time(nullptr);
          std::tm parts{};
          CHILD_CHECK(localtime_r(&now, &parts) != nullptr);
          CHILD_CHECK(gmtime_r(&now, &parts) != nullptr);
        });
    std::_Exit(0);
  });
}

// OpenSSL lets go of none of its locks in a fork's child (its random generators, its caches of
// algorithms, its global tables): a child forked while other threads sign, make keys, and connect
// and talk over TLS makes a TLS context, draws random bytes and signs of its own.
TEST(ProcessFork, AChildFindsOpensslFreeWhileOtherThreadsSignAndConnect) {
  if (kAllocatorHeldAtFork) GTEST_SKIP() << "the child allocates while the parent's threads do";
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  gw.reset();
  gw.trust_test_ca();
  expect_clean_exit([&] {
    const auto& id = kavro::testing::user_identity("A123456789");
    auto cert = LoadedCertificate::create(id.key.get(), id.cert.get());
    CHILD_CHECK(cert.has_value());
    const std::string url = gw.wss_url();
    fork_while(
        3,
        [&](int i) {
          if (i < 2) {
            CHILD_CHECK(sign_base64(**cert, "a text to sign").has_value());
            (void)LoadedCertificate::create(id.key.get(), id.cert.get());
            return;
          }
          if (!kConnectMeanwhile) return std::this_thread::sleep_for(1ms);
          auto [sender, receiver] = make_channel<transport::TransportMessage>();
          auto connection = transport::websocket_connect(url, std::nullopt, std::move(sender), 30, 2);
          if (!connection) return;
          transport::websocket_shutdown(**connection);
          (void)(*connection)->wait_finished(1s);
        },
        // Fewer under ThreadSanitizer: about once in fifty runs of the full count, one of its
        // children never ends, running without a system call (a spin; the fast run forks the full
        // count).
        kSanitized ? 40 : 300,
        [&] {
          CHILD_CHECK(transport::make_tls_client_context().has_value());
          unsigned char bytes[16];
          CHILD_CHECK(RAND_bytes(bytes, sizeof bytes) == 1);
          auto own = LoadedCertificate::create(id.key.get(), id.cert.get());
          CHILD_CHECK(own.has_value() && sign_base64(**own, "the child's text").has_value());
        });
    std::_Exit(0);
  });
}

// What a fork waits for, and what it does not: a section of work of another thread ends before the
// fork is made, and a section begun meanwhile waits until it is; a name lookup is waited for a second
// at most; an event loop's thread is parked between two handlers, unless its handler waits outside
// OpenSSL meanwhile (RunningLoop::Quiet). The child tells whether it found the work under way.
TEST(ProcessFork, TheForkIsMadeBetweenTheLibrarysWorkInsideOpensslAndTheCLibrary) {
  expect_clean_exit([] {
    using util::ForkSection;
    using util::RunningLoop;
    using util::SectionKind;
    // Work of each kind on a thread of its own: `inside` is set while it is under way, for `hold`.
    using Work = void (*)(std::atomic<bool>& inside, std::chrono::milliseconds hold);
    static const auto held = [](std::atomic<bool>& inside, std::chrono::milliseconds hold) {
      inside = true;
      std::this_thread::sleep_for(hold);
      inside = false;
    };
    static const auto loop_handler = [](bool quiet, std::atomic<bool>& inside,
                                        std::chrono::milliseconds hold) {
      net::io_context ioc;
      const RunningLoop running([&ioc](void (*park)()) { net::post(ioc, park); });
      net::post(ioc, [&] {
        std::optional<RunningLoop::Quiet> waiting;
        if (quiet) waiting.emplace();
        held(inside, hold);
      });
      ioc.run();
    };
    struct Case {
      const char* name;
      Work work;
      std::chrono::milliseconds hold;
      bool waited;      // the fork is made only once the work has ended
      bool late_waits;  // a section of work that begins 100 ms into the fork begins once it is made
    };
    const Case cases[] = {
        {"a section of work",
         [](auto& inside, auto hold) {
           const ForkSection section(SectionKind::Work);
           held(inside, hold);
         },
         400ms, true, true},
        {"a name lookup that outlasts the limit",
         [](auto& inside, auto hold) {
           const ForkSection section(SectionKind::NameLookup);
           held(inside, hold);
         },
         4s, false, false},
        {"a handler of an event loop", [](auto& inside, auto hold) { loop_handler(false, inside, hold); },
         400ms, true, false},
        {"a handler that waits outside OpenSSL",
         [](auto& inside, auto hold) { loop_handler(true, inside, hold); }, 3s, false, false},
    };
    for (const Case& c : cases) {
      std::atomic<bool> inside{false};
      std::thread worker([&] { c.work(inside, c.hold); });
      while (!inside) std::this_thread::sleep_for(1ms);
      const auto start = Clock::now();
      std::atomic<Clock::rep> late_began{0};
      std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        const ForkSection section(SectionKind::Work);
        late_began = Clock::now().time_since_epoch().count();
      });
      const pid_t pid = ::fork();
      if (pid == 0) std::_Exit(inside ? 1 : 0);
      const auto took = Clock::now() - start;
      int status = 0;
      CHILD_CHECK(kavro::testing::ended_within(pid, 10s, status) && WIFEXITED(status));
      const bool found_inside = WEXITSTATUS(status) == 1;
      late.join();
      const auto late_after = Clock::time_point(Clock::duration(late_began.load())) - start;
      const bool as_expected = c.waited ? !found_inside && took >= c.hold - 150ms
                                        : took < util::kForkWaitLimit + 500ms &&
                                              (c.hold > util::kForkWaitLimit || took < c.hold / 2);
      if (!as_expected || (c.late_waits && late_after < c.hold - 150ms)) {
        const std::string what = fmt::format(
            "{}: the fork took {} ms, the child found the work {}, a late section began after {} ms", c.name,
            std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
            found_inside ? "under way" : "ended",
            std::chrono::duration_cast<std::chrono::milliseconds>(late_after).count());
        fail_in_child(what.c_str(), __FILE__, __LINE__);
      }
      worker.join();
    }
    std::_Exit(0);
  });
}

// A socket of the library is the child's to close from the moment it is made: a child forked while
// threads connect keeps none of the sockets that the parent goes on to connect (it would hold the
// parent's connection open at the peer for as long as it lives).
TEST(ProcessFork, AChildKeepsNoSocketThatTheParentConnects) {
  expect_clean_exit([] {
    // A loopback port whose connections are accepted and closed at once.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    CHILD_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                ::listen(listener, 512) == 0);
    const std::uint16_t port = ntohs(address.sin_port);
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
      while (!stop) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    });
    const std::vector<net::ip::tcp::endpoint> endpoints{{net::ip::address_v4::loopback(), port}};
    const auto addresses =
        net::ip::tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), "host", "port");
    fork_while(
        6,
        [&](int) {
          net::io_context ioc;
          const transport::ForkClosedSockets sockets;
          boost::beast::tcp_stream stream(ioc);
          net::co_spawn(ioc, transport::connect_to_first(stream, addresses, sockets), net::detached);
          ioc.run();
        },
        kSanitized ? 60 : 300,
        [port] {
          // The parent's thread connects the socket it was making at the fork meanwhile.
          std::this_thread::sleep_for(50ms);
          // Every descriptor by number: the child allocates nothing (the allocator of a sanitizer
          // build may be held by a parent's thread).
          for (int fd = 3; fd < 4096; ++fd) {
            struct stat what {};
            if (::fstat(fd, &what) != 0 || !S_ISSOCK(what.st_mode)) continue;
            sockaddr_in peer{};
            socklen_t peer_size = sizeof peer;
            CHILD_CHECK(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
                        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port);
          }
        });
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    const int nudge = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    (void)::connect(nudge, reinterpret_cast<sockaddr*>(&address), sizeof address);
    acceptor.join();
    std::_Exit(0);
  });
}

// An output that stalls in its write, holding its lock as a file's does, until let go.
class StallingOutput final : public log::LogOutput {
 public:
  void write(std::chrono::year_month_day, const log::Record&, std::string_view) override {
    std::unique_lock lock(mutex_);
    writing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void wait_until_writing() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writing_; });
  }
  void release() {
    { std::lock_guard lock(released_mutex_); }
    // The writer holds mutex_ while it waits; the flag is read under it.
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex released_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  bool released_ = false;
};

// The number of the calling process's threads named `name`.
int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    char comm[32] = {};
    FILE* file = std::fopen((task.path() / "comm").c_str(), "re");
    if (file == nullptr) continue;
    if (std::fgets(comm, sizeof comm, file) != nullptr &&
        std::string_view(comm).substr(0, name.size()) == name &&
        (comm[name.size()] == '\n' || comm[name.size()] == '\0'))
      ++count;
    std::fclose(file);
  }
  return count;
}

// Waits up to 5 s until a thread named `name` runs; a thread names itself as it starts.
bool thread_named_runs(std::string_view name) {
  const auto deadline = Clock::now() + 5s;
  while (threads_named(name) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return threads_named(name) == 1;
}

// A fork of a fork is a fork like any other. A child's child that makes a CoreSDK starts a log writer
// thread of its own, as a child does; and a child forked while the writer was stuck in a write drops
// its records, and so do its children: the output's lock is held for good by a thread of the first
// parent's.
TEST(ProcessFork, AChildsChildInheritsWhatTheChildKnowsOfTheLogWriter) {
  expect_clean_exit([] {
    auto tree = std::make_shared<log::LogTree>(0);
    auto output = std::make_shared<StallingOutput>();
    tree->add_child([](std::string_view target) { return target == "stalled"; }, log::Layout::ThreeField,
                    output);
    tree->add_child([](std::string_view target) { return target != "stalled"; }, log::Layout::ThreeField,
                    std::make_shared<CountingOutput>());
    CHILD_CHECK(tree->start_writer());
    CHILD_CHECK(log::install_logger(tree, tree->max_level()));
    // The writer thread has started before the first fork: AddressSanitizer does nothing at a fork,
    // and a child forked while a thread starts has the sanitizer's list of threads locked for good,
    // so that a thread it starts (the grandchild's writer) never runs.
    CHILD_CHECK(thread_named_runs("kavro-log"));
    const auto grandchild = [](auto in_grandchild) {
      return forked_child_ends([&] { CHILD_CHECK(forked_child_ends(in_grandchild, 5s)); }, 10s);
    };
    // A writer thread of the grandchild's own, once it sets up its logging as a CoreSDK does.
    CHILD_CHECK(!kThreadsAfterFork || grandchild([] {
      CHILD_CHECK(threads_named("kavro-log") == 0);
      log::resume_logger_in_child();
      CHILD_CHECK(thread_named_runs("kavro-log"));
      KLOG_INFO("client", "a record of the grandchild");
      log::flush();
    }));
    // The writer stuck in the stalled output's write.
    KLOG_INFO("stalled", "a record the disk does not take");
    output->wait_until_writing();
    CHILD_CHECK(grandchild([] {
      log::resume_logger_in_child();
      CHILD_CHECK(threads_named("kavro-log") == 0);
      KLOG_INFO("stalled", "a record of the grandchild");
      KLOG_WARN("client", "a warning of the grandchild");
    }));
    output->release();
    std::_Exit(0);
  });
}

// Once the exit has closed the gate to calls, a log writer's seal still ends its use of OpenSSL as
// any use ends: without the gate's lock, which a fork holds while it waits for the writer. A fork
// then takes no longer than before the exit.
TEST(ProcessFork, AForkAtTheProgramsEndDoesNotWaitForTheLogWriter) {
  expect_clean_exit([] {
    char dir_template[] = "/tmp/kavro-fork-end-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    CHILD_CHECK(dir != nullptr);
    auto tree = log::build_log_tree(0, dir, log::builtin_log_public_key());
    CHILD_CHECK(tree.has_value());
    CHILD_CHECK((*tree)->start_writer());
    CHILD_CHECK(log::install_logger(*tree, (*tree)->max_level()));
    // Each fork's own time, from the first preparation (handlers registered last prepare first) to
    // the parent's return (theirs run last): the children's runs and ends take what the machine
    // gives them and are not counted.
    static std::atomic<Clock::rep> fork_began{0};
    static std::atomic<Clock::rep> slowest_fork{0};
    CHILD_CHECK(::pthread_atfork([] { fork_began = Clock::now().time_since_epoch().count(); },
                                 [] {
                                   const auto took = Clock::now().time_since_epoch().count() - fork_began;
                                   slowest_fork = std::max(slowest_fork.load(), took);
                                 },
                                 nullptr) == 0);
    util::end_calls_for_exit();
    fork_while(
        3,
        [](int i) {
          for (int k = 0; k < 50; ++k) KLOG_INFO("kavro::sdk", "thread {} record {}", i, k);
          std::this_thread::sleep_for(200us);
        },
        kSanitized ? 20 : 60, [] {});
    // A fork that waited for the writer takes the writers' wait limit, a second.
    CHILD_CHECK(Clock::duration(slowest_fork.load()) < 700ms);
    std::filesystem::remove_all(dir);
    std::_Exit(0);
  });
}

// A loop registered ahead of its thread (RunningLoop::Prepared) begins without allocating, however
// many loops other threads begin meanwhile: their places in the list leave its room. Each round one
// loop begins on a thread of its own between the registration and its loop's beginning, and every
// loop runs to the end, so that the list fills up to its room in some round.
TEST(ProcessFork, ALoopRegisteredAheadBeginsWithoutAllocatingWhileOtherLoopsBegin) {
  using util::RunningLoop;
  const RunningLoop::Post post = [](void (*)()) {};
  std::latch end(1);
  std::vector<std::jthread> loops;
  // Runs `begin` on a thread of its own that then runs its loop until the end; what `begin` returned.
  const auto on_a_thread = [&](auto begin) {
    std::promise<int> begun;
    auto result = begun.get_future();
    loops.emplace_back([&end, begin, begun = std::move(begun)]() mutable {
      std::optional<RunningLoop> loop;
      begun.set_value(begin(loop));
      end.wait();
    });
    return result.get();
  };
  std::vector<int> allocations;
  for (int round = 0; round < 24; ++round) {
    RunningLoop::Prepared prepared(post);
    on_a_thread([&](std::optional<RunningLoop>& loop) {
      loop.emplace(post);
      return 0;
    });
    allocations.push_back(on_a_thread([&](std::optional<RunningLoop>& loop) {
      return testing::allocations_during([&] { loop.emplace(std::move(prepared)); });
    }));
  }
  end.count_down();
  loops.clear();
  EXPECT_EQ(allocations, std::vector<int>(24, 0));
}

}  // namespace
}  // namespace kavro

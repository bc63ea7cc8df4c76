// The end of the process: the library's exit handler runs before OpenSSL's clean-up, the gate that
// every use of OpenSSL goes through closes in its two steps, and threads that are inside the library
// when the process exits meet nothing torn down. Each case runs in a child process of its own (the
// gate closes once per process), whose failed checks name themselves (in_child.h).
#include "util/process_exit.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "cert/cert.h"
#include "fake_gateway.h"
#include "in_child.h"
#include "kavro/methods/method_call.h"
#include "kavro/ws_connector.h"
#include "log_reader.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "pki.h"
#include "sdk_rigs.h"
#include "transport/https_client.h"
#include "transport/websocket_connection.h"
#include "util/record_writer.h"
#include "util/spawn.h"
#include "util/url.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using util::OpensslUse;
using util::OpensslUser;
using Clock = std::chrono::steady_clock;
using kavro::testing::expect_clean_exit;

// ---- the order of the exit handlers ---------------------------------------------------------------

std::atomic<int> g_seen_by_step{0};  // 1: the library's step found OpenSSL whole, 2: torn down

// A step of the library's exit: OpenSSL must still be whole.
void probe_openssl() {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  g_seen_by_step = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1 && sha256 ? 1 : 2;
  EVP_MD_free(sha256);
}

// Registered before anything else in the child, so it runs last.
void check_probe_at_the_end() {
  CHILD_CHECK(g_seen_by_step.load() == 1);  // 2: OpenSSL was torn down, 0: the step never ran
  std::_Exit(0);
}

TEST(ProcessExit, TheLibrarysExitHandlerRunsBeforeOpenSslsCleanUpWhateverInitialisedOpenSslFirst) {
  for (const bool openssl_first : {true, false}) {
    SCOPED_TRACE(openssl_first ? "OpenSSL initialised by the program first" : "the library first");
    expect_clean_exit([&] {
      std::atexit(&check_probe_at_the_end);
      // A program (or another library) that uses OpenSSL before the library does registers OpenSSL's
      // clean-up first.
      if (openssl_first) OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
      util::set_exit_step(util::ExitStep::Connections, &probe_openssl);
      { const OpensslUse first(OpensslUser::Call); }
      std::exit(0);
    });
  }
}

// ---- the two closings -----------------------------------------------------------------------------

// Holds a use on a thread of its own until told to end it.
struct HeldUse {
  std::atomic<bool> begun{false};
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  std::atomic<Clock::rep> ended_at{0};
  std::thread thread;

  HeldUse(OpensslUser user, bool cancellable) {
    thread = std::thread([this, user, cancellable] {
      auto use = cancellable ? OpensslUse(user, [this] { cancelled = release = true; }) : OpensslUse(user);
      begun = static_cast<bool>(use);
      while (!release) std::this_thread::sleep_for(1ms);
      ended_at = Clock::now().time_since_epoch().count();
    });
    while (!begun) std::this_thread::sleep_for(1ms);
  }
  ~HeldUse() { thread.join(); }
};

TEST(ProcessExit, AClosingRefusesLaterUsesCutsShortThoseThatWaitAndWaitsForTheRest) {
  expect_clean_exit([] {
    std::atomic<bool> stepped{false};
    static std::atomic<bool>* step_ran = &stepped;
    util::set_exit_step(util::ExitStep::Connections, [] { *step_ran = true; });

    HeldUse call(OpensslUser::Call, false);         // a signature: ends by itself
    HeldUse request(OpensslUser::Call, true);       // a token request: waits on the network
    HeldUse connection(OpensslUser::Upkeep, true);  // a connection's I/O thread
    const auto start = Clock::now();
    std::thread ends_later([&] {
      std::this_thread::sleep_for(200ms);
      call.release = true;
    });
    util::end_calls_for_exit();
    const auto returned = Clock::now();
    ends_later.join();
    CHILD_CHECK(stepped);
    CHILD_CHECK(request.cancelled && !connection.cancelled);
    CHILD_CHECK(returned - start >= 200ms && returned.time_since_epoch().count() >= call.ended_at.load());
    CHILD_CHECK(util::openssl_uses_under_way(OpensslUser::Call) == 0);
    CHILD_CHECK(!OpensslUse(OpensslUser::Call) && !OpensslUse(OpensslUser::Call, [] {}));
    CHILD_CHECK(static_cast<bool>(OpensslUse(OpensslUser::Upkeep)));  // the upkeep goes on

    util::run_exit_steps();
    CHILD_CHECK(connection.cancelled && util::openssl_uses_under_way(OpensslUser::Upkeep) == 0);
    CHILD_CHECK(!OpensslUse(OpensslUser::Upkeep) && util::openssl_closed_to(OpensslUser::Upkeep));
    std::_Exit(0);
  });
}

// A use that is refused takes its brief count back as a use ends: a closing that saw that count is
// woken at once. Threads that keep calling through the closing refuse uses all the time; a closing
// that slept on such a count would wait out its limit.
TEST(ProcessExit, UsesRefusedDuringAClosingDoNotHoldItUp) {
  expect_clean_exit([] {
    std::atomic<bool> closed{false};
    for (int i = 0; i < 4; ++i) {
      std::thread([&closed] {
        for (;;) {
          const OpensslUse use(OpensslUser::Call);
          if (!use) closed = true;
        }
      }).detach();
    }
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    util::end_calls_for_exit();
    const auto took = Clock::now() - start;
    CHILD_CHECK(took < 1s);
    while (!closed) std::this_thread::sleep_for(1ms);
    std::_Exit(0);
  });
}

// The exit's waits share one budget, however many times a host runs its steps (a Python program
// runs the first ones in its atexit stage and all of them again in the process's exit handler): a
// gateway that does not answer the close and a use that never ends (a certificate read of a file
// of millions of rounds) hold the whole exit up for that budget, not for each wait. The last closing
// still finds the reserve left for the upkeep.
TEST(ProcessExit, TheExitsWaitsShareOneBudget) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  expect_clean_exit([&] {
    auto rig = kavro::testing::connected_rig(gw);
    CHILD_CHECK(rig != nullptr);
    CHILD_CHECK(gw.reading(false));  // the close frame is never read, so never answered
    std::thread([] {
      const OpensslUse use(OpensslUser::Call);
      std::this_thread::sleep_for(1h);
    }).detach();
    while (util::openssl_uses_under_way(OpensslUser::Call) == 0) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    util::end_calls_for_exit();
    const auto first = Clock::now() - start;
    util::end_calls_for_exit();
    util::run_exit_steps();
    const auto took = Clock::now() - start;
    CHILD_CHECK(first >= util::kExitWaitBudget - util::kLastClosingReserve);
    CHILD_CHECK(took < util::kExitWaitBudget + 1s);
    CHILD_CHECK(util::openssl_closed_to(OpensslUser::Upkeep));
    std::_Exit(0);
  });
}

// Once the exit has begun, a call that needs the network begins nothing: no name lookup, no thread,
// no socket. The token request fails as ended by the exit; a connect, also of a connector made after
// the exit's step ran (none was alive then) and over plain "ws", fails with the closed-connection
// text; the gateway sees none of them.
TEST(ProcessExit, CallsBegunAfterTheExitBeganStartNothing) {
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  gw.reset();
  gw.trust_test_ca();
  expect_clean_exit([&] {
    util::end_calls_for_exit();
    const auto starts = util::thread_starts_for_testing();
    const auto token_url = util::parse_url(gw.token_url());
    CHILD_CHECK(token_url.has_value());
    const auto token = transport::https_post(*token_url, "application/json", "{}", 5s);
    CHILD_CHECK(!token && token.error().end == transport::HttpsFailure::End::Exit);
    for (const std::string& url : {gw.ws_url(), gw.wss_url()}) {
      auto [sender, receiver] = make_channel<transport::TransportMessage>();
      const auto opened = transport::websocket_connect(url, std::nullopt, std::move(sender), 30, 2);
      CHILD_CHECK(!opened && opened.error().is<ConnectionClosed>());
      kavro::testing::ConnectorRig rig(url);
      const auto connected = ws_connect(*rig.connector);
      CHILD_CHECK(!connected && connected.error().display() == GeneralError(ConnectionClosed{}).display());
    }
    CHILD_CHECK(util::thread_starts_for_testing() == starts);
    CHILD_CHECK(gw.connections().empty() && gw.token_requests().empty());
    std::_Exit(0);
  });
}

// ---- threads inside the library at the exit ------------------------------------------------------

// Registered first in the child, so it runs after every other exit handler, OpenSSL's clean-up
// included: the threads go on for a while with OpenSSL torn down, as they would behind a slow exit
// handler of another library.
void linger_after_openssl() {
  std::this_thread::sleep_for(300ms);
}

template <typename Work>
void forever_on_a_thread(Work work) {
  std::thread([work] {
    for (;;) work();
  }).detach();
}

// Threads of a program read the certificate, sign, ask for the market-data token, open connections
// and log records sealed for the program log when the process exits: none of them meets OpenSSL torn
// down (a sanitizer build reports any that does; a plain one may crash), and the process ends with
// status 0.
TEST(ProcessExit, ThreadsUsingOpensslThroughTheLibraryMeetNothingTornDownAtTheExit) {
  const auto& files = kavro::testing::made_files();
  const auto& p12 = files.variant("openssl_default");
  auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
  gw.reset();
  gw.trust_test_ca();
  gw.token_reply({{"delay_ms", 20}});
  const auto log_dir = kavro::testing::temp_dir() / "exit_logs";
  std::filesystem::create_directories(log_dir);
  expect_clean_exit([&] {
    std::atexit(&linger_after_openssl);
    auto tree =
        log::build_log_tree(2, log_dir.string(), kavro::testing::spki_pem(kavro::testing::shared_rsa_key()));
    CHILD_CHECK(tree.has_value());
    CHILD_CHECK((*tree)->start_writer());
    const auto level = (*tree)->max_level();
    CHILD_CHECK(log::install_logger(std::move(*tree), level));
    auto certificate = load_certificate(p12.path.string(), p12.password, files.personal_id);
    CHILD_CHECK(certificate.has_value());
    const auto token_url = util::parse_url(gw.token_url());
    CHILD_CHECK(token_url.has_value());
    // The threads hold copies: the test's own statics go with the exit.
    for (int i = 0; i < 2; ++i) {
      forever_on_a_thread([path = p12.path.string(), password = p12.password, id = files.personal_id] {
        (void)load_certificate(path, password, id);
      });
      forever_on_a_thread([cert = *certificate] {
        (void)request_signature(*cert, nlohmann::json{{"symb", "2330"}, {"qty", 1000}});
      });
      forever_on_a_thread(
          [url = *token_url] { (void)transport::https_post(url, "application/json", "{}", 5s); });
      // A connection: the TLS connect, its I/O thread, a frame, the closing and the stream's teardown.
      forever_on_a_thread([url = gw.wss_url()] {
        auto [sender, receiver] = make_channel<transport::TransportMessage>();
        auto connection = transport::websocket_connect(url, std::nullopt, std::move(sender), 30, 2);
        if (!connection) return;
        (void)transport::websocket_send(**connection, R"({"ping":1})");
        transport::websocket_shutdown(**connection);
        (void)(*connection)->wait_finished(100ms);
      });
      forever_on_a_thread([] {
        KLOG_INFO("client", "a record {}", 1);
        std::this_thread::sleep_for(100us);  // a steady flow, not a flood of the disk
      });
    }
    std::this_thread::sleep_for(300ms);
    std::exit(0);
  });
}

}  // namespace
}  // namespace kavro

// A call that a fork ends in the middle. A signal handler of the program runs in the interrupt check
// between the slices of a call's waits (util/interrupt.h), and it may call fork(): the child goes on
// in the middle of the call. The check here runs also as each interruptible wait begins, and the
// walk below forks at its N-th run, for N = 1, 2, ... until the call completes without an N-th run:
// so the fork comes at the start of every wait of a login, an order, a query and the market-data
// token request, those that end within their first slice included, and between the slices of each
// that lasts longer. In every child the call ends at once, beginning no wait of the library (a lock
// that a thread of the parent's held at the fork would hold it for ever; util::blocking_waits_begun
// counts them, whatever the scheduler does) and starting no thread, with the fork's outcome
// (EndedByFork, which a program sees as the closed connection, and for an order, whose parent goes
// on and may place it, with its outcome unknown); nothing of the child reaches the gateway; and the
// child lets its inherited SDK object go and runs the library's exit, as a program's child does.
// The parent's call completes as if nothing had happened.
//
// At each fork the parent's other threads wait for the gateway (its replies come some tens of
// milliseconds away from any check), so none of them is inside the allocator, whose locks the
// allocator of AddressSanitizer does not hold across fork().
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_gateway.h"
#include "golden.h"
#include "in_child.h"
#include "kavro/kavro_sdk/auth/auth.h"
#include "kavro/kavro_sdk/auth/dma_auth.h"
#include "kavro/kavro_sdk/auth/realtime.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/kavro_sdk/stock/order.h"
#include "kavro/kavro_sdk/stock/order_result.h"
#include "pki.h"
#include "test_accounts.h"
#include "util/interrupt.h"
#include "util/process_exit.h"
#include "util/spawn.h"

namespace kavro::kavro_sdk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = util::Json;
using kavro::testing::kStockAccount;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer (as g++ 12 has it) does not see a timed mutex taken within a time limit: it has no
// interceptor for pthread_mutex_clocklock, which std::timed_mutex::try_lock_for calls, and reports
// the unlock as one of a mutex not held. Under it no other thread's query holds the connector mutex
// when the order comes, so the order waits only for its reply.
constexpr bool kTimedLocksSeen = false;
#else
constexpr bool kTimedLocksSeen = true;
#endif

constexpr std::string_view kClosedText =
    "Unable to make method calls because underlying connection is closed";
constexpr std::string_view kOutcomeUnknownText =
    "Unable to make method calls because underlying connection is closed; the request was sent and its "
    "outcome is unknown: check the order results before sending it again";

// Forks at its `fork_at`-th run, as a signal handler that calls fork() does, and never says stop; it
// runs as each wait begins too.
class ForkAt final : public util::InterruptCheck {
 public:
  explicit ForkAt(int fork_at) : fork_at_(fork_at) {}

  int runs = 0;
  pid_t pid = -1;  // what fork() returned: the child's id in the parent, 0 in the child
  Clock::time_point forked_at;
  std::uint64_t threads_at_fork = 0;  // the library's thread starts so far
  std::uint64_t waits_at_fork = 0;    // in the child: the library's waits this thread began so far

  bool runs_as_waits_begin() const override { return true; }

 private:
  bool run() override {
    if (++runs != fork_at_) return false;
    threads_at_fork = util::thread_starts_for_testing();
    forked_at = Clock::now();
    pid = ::fork();
    // Read once the fork is made: its own steps wait before it, for the library's threads.
    if (pid == 0) waits_at_fork = util::blocking_waits_begun();
    return false;
  }

  const int fork_at_;
};

enum class Call : std::uint8_t { PasswordLogin, DmaLogin, Order, Query, TokenRequest };

struct WalkCase {
  const char* name;
  Call call;
  // The least number of times the check runs in the call (the start of each wait, each slice after
  // the first): the walk forks at each of them. And what reaches the gateway from the parent's
  // call: the operations of its requests, in order, its connections and its token requests.
  int waits;
  std::vector<std::string> operations;
  std::size_t connections;
  std::size_t token_requests;
};

// The replies come this long after the request: two checks and a half.
constexpr int kReplyDelayMs = 250;

Json account_json(std::string ptid, int comp, int domn, Json extra) {
  Json account = {
      {"comp", std::move(comp)}, {"ptid", std::move(ptid)}, {"domn", domn}, {"mode", 0}, {"chst_25", 0},
      {"name", "王小明"}};
  account.update(extra);
  return account;
}

Json delayed_reply(Json body, int delay_ms = kReplyDelayMs) {
  return {{"status", Json::object()}, {"body", std::move(body)}, {"delay_ms", delay_ms}};
}

void PrintTo(const WalkCase& c, std::ostream* out) {
  *out << c.name;
}

class ForkInCall : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override {
    // A DMA login reads its settings file in the working directory.
    previous_dir_ = std::filesystem::current_path();
    work_dir_ = kavro::testing::temp_dir() / ("fork-in-call-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work_dir_);
    std::filesystem::current_path(work_dir_);
    std::ofstream(work_dir_ / "dma_setting.json") << "{}";
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(work_dir_);
    gw().expect_signatures_verified();
  }

  static kavro::testing::FakeGateway& gw() { return kavro::testing::FakeGatewayEnvironment::gateway(); }
  static const std::string& personal_id() { return kavro::testing::made_files().personal_id; }

  // One run of the call, with a check that forks at its `fork_at`-th run. In the child it ends the
  // process (status 0 when the child did all it should); in the parent it returns how many times the
  // check ran (at least `fork_at` when it forked); `held_by_sanitizer` tells whether the sanitizer's
  // allocator held the child (kavro::testing::await_child).
  int run_forking_at(int fork_at, bool& held_by_sanitizer);

 private:
  // The gateway's answers for one run, and an SDK object ready for the call (none for the token
  // request, which needs none).
  std::unique_ptr<KavroSdk> prepare(Call call);
  std::expected<void, GeneralError> call(Call call, KavroSdk* sdk);
  [[noreturn]] void in_child(const ForkAt& check, const std::expected<void, GeneralError>& outcome,
                             std::unique_ptr<KavroSdk> sdk);

  std::filesystem::path previous_dir_, work_dir_;
  std::mutex sdk_mutex_;  // the SDK mutex of the order path
};

std::unique_ptr<KavroSdk> ForkInCall::prepare(Call call) {
  EXPECT_TRUE(gw().reset());
  gw().trust_test_ca();
  const Json personal = {{"ptid", personal_id()}, {"lmor", "tcp://10.1.2.3"}};
  const Json accounts = Json::array({account_json(personal_id(), 6460, 1, {{"chmm_21", "10.1.2.3"}}),
                                     account_json(personal_id(), 6461, 2, {{"chmm_21", "10.1.2.3"}})});
  const Json login = {{"XPSAUTHN", personal}, {"XPPPARTYS", {{"XPPPARTYS", accounts}}}};
  switch (call) {
    case Call::PasswordLogin:
      EXPECT_TRUE(gw().call({{"cmd", "login_cert"},
                             {"ptid", personal_id()},
                             {"cert_file", kavro::testing::made_files().user_cert.string()}}));
      gw().reply("AthMFAAUTHN", delayed_reply({{"XPSAUTHN", personal}}), 1);
      gw().reply("AthMFAAUTHN", delayed_reply(login), 1);
      break;
    case Call::DmaLogin:
      gw().reply("AthPWDAUTHN", delayed_reply(login), 1);
      break;
    case Call::Order:
      gw().reply("GetXBFTXOrd", delayed_reply(kavro::testing::golden_reply("stock/order_results"), 350), 1);
      gw().reply("SetXBFTXOrd", delayed_reply(kavro::testing::golden_reply("stock/order_result")), 1);
      break;
    case Call::Query:
      gw().reply("GetXBFTXOrd", delayed_reply(kavro::testing::golden_reply("stock/order_results")), 1);
      break;
    case Call::TokenRequest:
      gw().token_reply({{"delay_ms", kReplyDelayMs}}, 1);
      return nullptr;
  }
  // A login's nonce comes once the connect's pause is over, so that the login waits for it.
  EXPECT_TRUE(gw().configure({{"nonce", {{"delay_ms", 750}}}}));
  auto [callbacks, receiver] = make_channel<CallbackMessage>();
  auto sdk = create_sdk("2.5.0", gw().wss_url(), callbacks, std::nullopt, std::nullopt);
  EXPECT_TRUE(sdk.has_value()) << sdk.error().display();
  if (!sdk) return nullptr;
  if (call == Call::PasswordLogin || call == Call::DmaLogin) {
    // The login connects afresh.
    auth::logout(**sdk);
  } else {
    (*sdk)->store_accounts({kStockAccount, kavro::testing::kFutoptAccount}, LoginKind::Dma);
    (*sdk)->set_clerk("32801");
    (*sdk)->set_logged_in(true);
  }
  return std::move(*sdk);
}

std::expected<void, GeneralError> ForkInCall::call(Call call, KavroSdk* sdk) {
  const auto done = [](const auto& result) -> std::expected<void, GeneralError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  switch (call) {
    case Call::PasswordLogin:
      return done(auth::login(*sdk, personal_id(), "Pw-s3cret!x",
                              kavro::testing::made_files().variant("openssl_default").path.string(),
                              std::nullopt));
    case Call::DmaLogin:
      return done(auth::dma_login(*sdk, personal_id(), "Pw-s3cret!x"));
    case Call::Order:
      return done(run_order<models::stock::OrderResult>(
          sdk_mutex_, *sdk, "[place_order]: ", kavro::methods::StateChangingCall("Stock.place_order"),
          [](KavroSdk& s) {
            return stock::place_order(
                s, kStockAccount,
                models::stock::order_into_request(models::stock::OrderInput{
                    BSAction::Buy, "2881", "66", 2000, MarketType::Common, PriceType::Limit, TimeInForce::ROD,
                    OrderType::Stock, std::nullopt}),
                false);
          }));
    case Call::Query:
      return done(stock::order_result::get_order_results(*sdk, kStockAccount));
    case Call::TokenRequest: {
      auth::MarketDataSettings settings;
      settings.rest_base_url = "https://localhost:" + std::to_string(gw().https_port()) + "/marketdata";
      settings.request_timeout = 10s;
      return done(auth::request_sdk_token(settings, "third-party-auth-text"));
    }
  }
  return {};
}

void ForkInCall::in_child(const ForkAt& check, const std::expected<void, GeneralError>& outcome,
                          std::unique_ptr<KavroSdk> sdk) {
  // The call has waited for nothing since the fork, and has begun nothing.
  CHILD_CHECK(util::blocking_waits_begun() == check.waits_at_fork);
  CHILD_CHECK(Clock::now() - check.forked_at < 1s);
  CHILD_CHECK(util::thread_starts_for_testing() == check.threads_at_fork);
  // The fork's outcome, and the text a program sees for it: an order's is unknown, handed over or
  // not, since the parent's call goes on and may place it.
  const bool order = GetParam().call == Call::Order;
  CHILD_CHECK(!outcome.has_value());
  CHILD_CHECK(outcome.error() == GeneralError(EndedByFork{.request_sent = order}));
  CHILD_CHECK(outcome.error().display() == (order ? kOutcomeUnknownText : kClosedText));
  // What a program's child does next: it lets the SDK object go and exits.
  const auto start = Clock::now();
  sdk.reset();
  util::run_exit_steps();
  CHILD_CHECK(Clock::now() - start < 1s);
  std::_Exit(0);
}

int ForkInCall::run_forking_at(int fork_at, bool& held_by_sanitizer) {
  const WalkCase& c = GetParam();
  std::unique_ptr<KavroSdk> sdk = prepare(c.call);
  if (c.call != Call::TokenRequest && !sdk) return 0;

  // The order waits for the connector mutex first: another thread's query holds it until its reply.
  std::thread query;
  if (c.call == Call::Order && kTimedLocksSeen) {
    query = std::thread(
        [&] { EXPECT_TRUE(stock::order_result::get_order_results(*sdk, kStockAccount).has_value()); });
    EXPECT_EQ(gw().wait_frames(1, 5s, {{"oprn", "GetXBFTXOrd"}}).size(), 1u);
  }
  ForkAt check(fork_at);
  std::expected<void, GeneralError> outcome;
  try {
    const util::InterruptScope scope(check);
    outcome = call(c.call, sdk.get());
  } catch (...) {
    // A child never goes back to the test program's own code.
    if (check.pid == 0)
      kavro::testing::fail_in_child("the call threw", __FILE__, __LINE__, kavro::testing::kThrewStatus);
    throw;
  }
  if (check.pid == 0) in_child(check, outcome, std::move(sdk));

  EXPECT_TRUE(outcome.has_value()) << "forking at run " << fork_at << ": " << outcome.error().display();
  if (query.joinable()) query.join();
  if (check.pid > 0) {
    using kavro::testing::ChildEnd;
    const ChildEnd end = kavro::testing::await_child(check.pid, 5s);
    held_by_sanitizer = end == ChildEnd::HeldBySanitizer;
    EXPECT_TRUE(end == ChildEnd::Clean || held_by_sanitizer)
        << "the child forked at run " << fork_at
        << (end == ChildEnd::Failed ? " failed a check" : " did not end");
  }
  if (check.runs >= fork_at) {
    EXPECT_GT(check.pid, 0) << "fork() failed";
  }
  // Nothing of the child's reached the gateway: the parent's requests only, over its connections.
  std::vector<std::string> operations;
  for (const auto& frame : gw().frames()) {
    if (!frame.oprn.empty()) operations.push_back(frame.oprn);
  }
  EXPECT_EQ(operations, c.operations) << "forking at run " << fork_at;
  EXPECT_EQ(gw().connections().size(), c.connections) << "forking at run " << fork_at;
  EXPECT_EQ(gw().token_requests().size(), c.token_requests) << "forking at run " << fork_at;
  sdk.reset();
  return check.runs;
}

TEST_P(ForkInCall, EveryChildEndsTheCallAtOnceAndTheParentsCallCompletes) {
  int forks = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("forking at run " + std::to_string(n));
    bool held = false;
    int runs = run_forking_at(n, held);
    // The sanitizer's allocator, not the library, held the child (in_child.h): the run is made again.
    if (held && !::testing::Test::HasFailure()) {
      runs = run_forking_at(n, held);
      EXPECT_FALSE(held) << "the sanitizer's allocator held the child forked at run " << n << " twice";
    }
    if (::testing::Test::HasFailure() || runs < n) break;
    ++forks;
  }
  EXPECT_GE(forks, GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ForkInCall,
    ::testing::Values(
        // The starts of six waits; then the connect's pause, the nonce and each step's reply, which
        // last a slice or more.
        WalkCase{"PasswordLogin", Call::PasswordLogin, 6 + 4, {"AthMFAAUTHN", "AthMFAAUTHN"}, 2, 0},
        WalkCase{"DmaLogin", Call::DmaLogin, 5 + 3, {"AthPWDAUTHN"}, 2, 0},
        // The starts of three waits; the connector mutex, which another thread's query holds, then
        // the reply.
        kTimedLocksSeen ? WalkCase{"Order", Call::Order, 3 + 2, {"GetXBFTXOrd", "SetXBFTXOrd"}, 1, 0}
                        : WalkCase{"Order", Call::Order, 3 + 1, {"SetXBFTXOrd"}, 1, 0},
        WalkCase{"Query", Call::Query, 1 + 1, {"GetXBFTXOrd"}, 1, 0},
        // The starts of the name lookup's wait (over within a slice) and the exchange's; the exchange.
        WalkCase{"TokenRequest", Call::TokenRequest, 2 + 1, {}, 0, 1}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro::kavro_sdk

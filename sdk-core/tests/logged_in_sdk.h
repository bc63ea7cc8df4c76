#pragma once
// A test fixture holding an SDK object connected to the fake gateway process in the state a DMA
// login leaves behind (a stock and a futures/options account, clerk "32801", logged in), without
// the login exchange, and a capture of the log records. The test program registers the gateway
// environment (testing/cpp/fake_gateway.h) itself.

#include <fake_gateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/order_command.h"
#include "logging/log.h"
#include "test_accounts.h"

namespace kavro::testing {

class LoggedInSdkTest : public ::testing::Test {
 protected:
  static inline const models::auth::Account& kStock = kStockAccount;
  static inline const models::auth::Account& kFutopt = kFutoptAccount;

  void SetUp() override {
    gw().reset();
    gw().trust_test_ca();
    auto [callback_tx, callback_rx] = make_channel<CallbackMessage>();
    callbacks_ = std::move(callback_rx);
    auto sdk = kavro_sdk::create_sdk("2.5.0", gw().wss_url(), callback_tx, std::nullopt, std::nullopt);
    ASSERT_TRUE(sdk.has_value()) << sdk.error().display();
    sdk_ = std::move(*sdk);
    sdk_->store_accounts({kStock, kFutopt}, kavro_sdk::LoginKind::Dma);
    sdk_->set_clerk("32801");
    sdk_->set_logged_in(true);
  }

  void TearDown() override {
    if (!sdk_) return;
    const auto probe = sdk_->threads_probe();
    sdk_.reset();
    EXPECT_TRUE(probe.wait_finished(std::chrono::seconds(10))) << "threads still running";
  }

  static FakeGateway& gw() { return FakeGatewayEnvironment::gateway(); }

  // The command that `make(sdk, args)` makes, run through the one order path as the Python methods
  // run it, with `tag` starting its timing line (the program that calls it is this test: the
  // warning of an interrupted call names it "run_command").
  template <typename Make, typename Args>
  auto run_command(std::string_view tag, Make make, Args args) {
    using Result = typename std::invoke_result_t<Make, kavro_sdk::KavroSdk&, Args>::value_type::ResultType;
    return kavro_sdk::run_order<Result>(sdk_mutex_, *sdk_, tag, methods::StateChangingCall("run_command"),
                                        [&](kavro_sdk::KavroSdk& sdk) { return make(sdk, std::move(args)); });
  }

  log::ScopedCapture capture_;
  std::mutex sdk_mutex_;  // the SDK mutex of run_command
  Receiver<CallbackMessage> callbacks_;
  std::unique_ptr<kavro_sdk::KavroSdk> sdk_;
};

// The same SDK object with the personal record a password or API-key login stores (the
// conditional orders need it) and every permission granted. Tests whose cases take the login
// apart call restore_login() again before each case.
class PersonalLoginSdkTest : public LoggedInSdkTest {
 protected:
  void SetUp() override {
    LoggedInSdkTest::SetUp();
    restore_login();
  }

  void restore_login() {
    models::auth::PersonalInfo user;
    user.ptid = "A123456789";
    user.lmor = "wss://gw//10.0.0.1";
    sdk_->store_login(user);
    sdk_->set_logged_in(true);
    sdk_->set_permissions(std::nullopt);
  }
};

}  // namespace kavro::testing

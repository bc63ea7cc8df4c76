// The SDK object end to end against the fake gateway process over real TLS: creation, the checks
// of every operation, the four logins with their failures and nonce handling, logout, and the
// market-data token exchange against the fake's HTTPS endpoint. Every test records what was
// logged and proves that no secret of the test reached a log line.

#include "kavro/kavro_sdk/kavro_sdk.h"

#include <fake_gateway.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pki.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavro/kavro_sdk/auth/apikey_auth/apikey_auth.h"
#include "kavro/kavro_sdk/auth/auth.h"
#include "kavro/kavro_sdk/auth/dma_auth.h"
#include "kavro/kavro_sdk/contract_query.h"
#include "kavro/kavro_sdk/stock/order.h"
#include "logging/log.h"
#include "transport/websocket_connection.h"
#include "util/interrupt.h"
#include "util/spawn.h"

namespace kavro::kavro_sdk {
namespace {

using kavro::testing::FakeGateway;
using kavro::testing::FakeGatewayEnvironment;
using models::auth::Account;
using namespace std::chrono_literals;
using Json = util::Json;
using Accounts = std::expected<std::vector<Account>, GeneralError>;

constexpr const char* kPassword = "Pw-s3cret!x";
constexpr const char* kApiKey = "AK-0123456789abcdef";
constexpr const char* kNotLogin = "Not Login Error";
constexpr const char* kAccountType = "帳號類別錯誤";
constexpr const char* kPermission = "此 API KEY 未授權該功能";

enum class Which { Password, ApiKey, Dma, ApiKeyDma };

const char* name_of(Which which) {
  switch (which) {
    case Which::Password:
      return "login";
    case Which::ApiKey:
      return "apikey_login";
    case Which::Dma:
      return "dma_login";
    case Which::ApiKeyDma:
      return "apikey_dma_login";
  }
  return "";
}

bool is_dma(Which which) {
  return which == Which::Dma || which == Which::ApiKeyDma;
}

const testing::MadeFiles& files() {
  return testing::made_files();
}
const std::string& pid() {
  return files().personal_id;
}

Json account_json(Json comp, std::string ptid, int domn, Json extra = Json::object()) {
  Json a = {{"comp", std::move(comp)}, {"ptid", std::move(ptid)}, {"domn", domn}, {"mode", 0}, {"chst_25", 0},
            {"name", "王小明"}};
  a.update(extra);
  return a;
}

// A login reply: the login record, the account list, and the permission entries when given.
Json login_body(Json personal, Json accounts, Json permissions = nullptr) {
  Json body = {{"XPSAUTHN", std::move(personal)}, {"XPPPARTYS", {{"XPPPARTYS", std::move(accounts)}}}};
  if (!permissions.is_null()) body["XPSAZBIZS"] = {{"XPSAZBIZS", std::move(permissions)}};
  return body;
}

Json ok_reply(Json body) {
  return {{"status", Json::object()}, {"body", std::move(body)}};
}
Json failed_reply(int code, std::string cause) {
  return {{"status", {{"code", code}, {"cause", std::move(cause)}}}};
}

Json grant(int bzdm, int bzsd, int bzkd, int bzsk) {
  return {{"bzdm", bzdm}, {"bzsd", bzsd}, {"bzkd", bzkd}, {"bzsk", bzsk}, {"bzaz", 1}};
}

const Account kStock{"6460", "1234567", "stock", "王小明"};
const Account kFutopt{"6460", "7654321", "futopt", "王小明"};

Json two_accounts(Json extra = Json::object()) {
  return Json::array({account_json(6460, "1234567", 1, extra), account_json(6460, "7654321", 2, extra)});
}

class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gw().reset();
    gw().trust_test_ca();
    ASSERT_TRUE(
        gw().call({{"cmd", "login_cert"}, {"ptid", pid()}, {"cert_file", files().user_cert.string()}}));
    capture_ = std::make_unique<log::ScopedCapture>();
    secrets_ = {kPassword, kApiKey};
    seen_.clear();

    // Every test runs in its own working directory, with a DMA settings file unless it removes it.
    previous_dir_ = std::filesystem::current_path();
    work_dir_ = testing::temp_dir() / ("sdk-" + std::to_string(++dirs_));
    std::filesystem::create_directories(work_dir_);
    std::filesystem::current_path(work_dir_);
    std::ofstream(work_dir_ / "dma_setting.json") << "{}";

    auto [callback_tx, callback_rx] = make_channel<CallbackMessage>();
    callbacks_ = std::move(callback_rx);
    auto sdk = create_sdk("2.5.0", gw().wss_url(), callback_tx, std::nullopt, std::nullopt);
    ASSERT_TRUE(sdk.has_value()) << sdk.error().display();
    sdk_ = std::move(*sdk);
    auth::MarketDataSettings market;
    market.rest_base_url = "https://localhost:" + std::to_string(gw().https_port()) + "/marketdata";
    market.service_domain = "md.test";
    market.request_timeout = 2s;
    sdk_->set_market_data_settings(market);
  }

  void TearDown() override {
    if (sdk_) {
      const auto probe = sdk_->threads_probe();
      sdk_.reset();
      EXPECT_TRUE(probe.wait_finished(10s)) << "threads still running";
    }
    gw().expect_signatures_verified();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(work_dir_);
    const bool sent = !login_frames().empty();  // the signatures sent are secrets too
    // No secret of the test in any line logged meanwhile (the requests were logged: not vacuous).
    for (const auto& line : capture_->sink().lines()) {
      for (const auto& secret : secrets_) {
        EXPECT_EQ(line.message.find(secret), std::string::npos) << "secret logged: " << line.message;
      }
    }
    if (sent) {
      EXPECT_TRUE(capture_->sink().contains("[method call] = "));
    }
    capture_.reset();
  }

  // A fresh gateway, SDK object and working directory inside one test (for tables of cases).
  void restart() {
    TearDown();
    SetUp();
  }

  static FakeGateway& gw() { return FakeGatewayEnvironment::gateway(); }

 public:
  // The texts of the SDK events that reached the callback channel, waiting up to `timeout` until
  // `wanted` is among them (an empty `wanted` just collects what is there).
  std::vector<std::string> events(std::string_view wanted = {}, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto has = [&] { return wanted.empty() || std::ranges::find(seen_, wanted) != seen_.end(); };
    while (!has()) {
      auto message = callbacks_.recv_for(std::max(deadline - std::chrono::steady_clock::now(), 0ns));
      if (!message) break;
      if (const auto* event = message->event()) seen_.push_back(fmt_sdk_event(*event));
    }
    for (auto& message : callbacks_.drain()) {
      if (const auto* event = message.event()) seen_.push_back(fmt_sdk_event(*event));
    }
    return seen_;
  }

  // Scripts the gateway for a successful login of `which` whose reply holds `accounts`.
  void script_login(Which which, Json accounts = two_accounts(), Json personal = nullptr,
                    Json permissions = nullptr) {
    if (personal.is_null()) personal = {{"ptid", pid()}, {"lmor", "tcp://10.1.2.3"}};
    const Json body = login_body(personal, std::move(accounts), std::move(permissions));
    switch (which) {
      case Which::Password:
      case Which::ApiKey:
        gw().reply("AthMFAAUTHN", ok_reply({{"XPSAUTHN", personal}}), 1);
        gw().reply("AthMFAAUTHN", ok_reply(body), 1);
        break;
      case Which::Dma:
        gw().reply("AthPWDAUTHN", ok_reply(body), 1);
        break;
      case Which::ApiKeyDma:
        gw().reply("AthAPIAUTHN", ok_reply(body), 1);
        break;
    }
  }

  Accounts run(Which which, const std::string& cert_path = files().variant("openssl_default").path.string(),
               std::optional<std::string> cert_password = std::nullopt) {
    switch (which) {
      case Which::Password:
        return auth::login(*sdk_, pid(), kPassword, cert_path, cert_password);
      case Which::ApiKey:
        return auth::apikey_auth::apikey_login(*sdk_, pid(), kApiKey, cert_path, cert_password);
      case Which::Dma:
        return auth::dma_login(*sdk_, pid(), kPassword);
      case Which::ApiKeyDma:
        return auth::apikey_auth::apikey_dma_login(*sdk_, pid(), kApiKey);
    }
    return {};
  }

  // The frames of the login operations, remembering every signature as a secret.
  std::vector<testing::GatewayFrame> login_frames() {
    std::vector<testing::GatewayFrame> out;
    for (auto& f : gw().frames()) {
      if (!f.oprn.starts_with("Ath")) continue;
      if (f.params.is_object() && f.params.contains("auth"))
        secrets_.push_back(f.params["auth"].get<std::string>());
      out.push_back(std::move(f));
    }
    return out;
  }

 protected:
  std::string display(const std::expected<void, GeneralError>& r) { return r ? "ok" : r.error().display(); }

  // The nonces pushed on each connection, in connection order.
  std::vector<std::string> pushed_nonces() {
    std::vector<std::string> out;
    for (const auto& c : gw().connections()) {
      for (const auto& n : c["nonces"]) out.push_back(n.is_string() ? n.get<std::string>() : "");
    }
    return out;
  }

  std::unique_ptr<KavroSdk> sdk_;
  Receiver<CallbackMessage> callbacks_;
  std::vector<std::string> seen_;
  std::unique_ptr<log::ScopedCapture> capture_;
  std::vector<std::string> secrets_;
  std::filesystem::path previous_dir_, work_dir_;
  static inline int dirs_ = 0;
};

TEST_F(SdkTest, EachLoginReturnsItsAccountsAndSendsLoggedIn) {
  struct Case {
    Which which;
    std::string_view oprn;
    Json first_step;  // expected members of the first (or only) step
    std::string clerk;
    std::optional<models::auth::PermissionSet> permissions;
  };
  using enum PermissionModule;
  const Json clid = "Tesmi_Py_API,2.5.0";
  const std::vector<Case> cases = {
      {Which::Password,
       "AthMFAAUTHN",
       {{"_clid", clid},
        {"_json", 1},
        {"auca", 0},
        {"auin", kPassword},
        {"auno", 0},
        {"clerk", "32800"},
        {"domn", 0},
        {"mode", 0},
        {"ptid", pid()}},
       "32800",
       std::nullopt},
      {Which::ApiKey,
       "AthMFAAUTHN",
       {{"_clid", clid},
        {"_json", 1},
        {"auca", 300},
        {"auin", kApiKey},
        {"auno", 0},
        {"clerk", "32800"},
        {"domn", 0},
        {"mode", 0},
        {"ptid", pid()}},
       "32800",
       models::auth::PermissionSet{StockTrading, MarketData}},
      {Which::Dma,
       "AthPWDAUTHN",
       {{"_clid", clid}, {"_json", 1}, {"auin", kPassword}, {"auno", 0}, {"clerk", "32801"}, {"ptid", pid()}},
       "32801",
       std::nullopt},
      {Which::ApiKeyDma,
       "AthAPIAUTHN",
       {{"_clid", clid},
        {"_json", 1},
        {"auin", kApiKey},
        {"auno", 0},
        {"clerk", "32801"},
        {"domn", 0},
        {"mode", 0},
        {"ptid", pid()}},
       "32801",
       models::auth::PermissionSet{StockTrading, MarketData}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.which));
    restart();
    const Json personal = {{"ptid", pid()}, {"aupt", "key-7"}, {"lmor", "tcp://10.1.2.3"}};
    const Json dma_address = is_dma(c.which) ? Json{{"chmm_21", "10.1.2.3"}} : Json::object();
    script_login(c.which, two_accounts(dma_address), personal,
                 Json::array({grant(1, 1, 2, 0), grant(14, 1, 1, 1), grant(1, 1, 2, 1)}));

    auto accounts = run(c.which);
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    EXPECT_EQ(*accounts, (std::vector<Account>{kStock, kFutopt}));
    EXPECT_EQ(events("logged in"), (std::vector<std::string>{"connected", "logged in"}));

    // What the object keeps.
    EXPECT_TRUE(sdk_->logged_in());
    EXPECT_EQ(sdk_->stock_common().clerk, c.clerk);
    EXPECT_EQ(sdk_->futopt_common().clerk, c.clerk);
    EXPECT_EQ(sdk_->session_api_key(), "key-7");
    EXPECT_EQ(sdk_->permissions(), c.permissions);
    EXPECT_EQ(sdk_->certificate() != nullptr, !is_dma(c.which));
    EXPECT_EQ(sdk_->connector().certificate(), sdk_->certificate());
    EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), "ok");
    EXPECT_EQ(display(sdk_->check_account(kFutopt, AccountKind::FutOpt)), "ok");

    // What went to the gateway: the first step as expected with the connection's nonce, and for
    // the certificate logins a signed step that the gateway verified against the certificate.
    const auto frames = login_frames();
    ASSERT_EQ(frames.size(), is_dma(c.which) ? 1u : 2u);
    EXPECT_EQ(frames[0].oprn, c.oprn);
    Json first = c.first_step;
    first["nonce"] = pushed_nonces().at(0);
    EXPECT_EQ(frames[0].params, first);
    for (const auto& f : frames) EXPECT_EQ(f.verify_error, std::nullopt) << f.data;
    if (!is_dma(c.which)) {
      const Json& signed_step = frames[1].params;
      EXPECT_EQ(signed_step["auca"], 100);
      EXPECT_EQ(signed_step["auin"], pid());
      EXPECT_EQ(signed_step["ause"], files().user_serial);
      EXPECT_EQ(signed_step["nonce"], pushed_nonces().at(0));
      EXPECT_EQ(signed_step["clerk"], "32800");
    }
  }
}

TEST_F(SdkTest, NonceRefusalsAndAbsence) {
  struct Case {
    const char* name;
    int refusals;
    bool omit_nonce;
    std::string error;  // empty: the login succeeds
  };
  const std::vector<Case> cases = {
      {"refused once: one reconnect and a retry", 1, false, ""},
      {"refused twice", 2, false, "Login Error, Nonce 驗證失敗 [1101] nonce invalid"},
      {"no nonce within 3 s: login without one", 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    if (c.omit_nonce) {
      // The first connection has its nonce already: the login has to connect anew.
      ASSERT_TRUE(gw().configure({{"nonce", {{"mode", "omit"}}}}));
      auth::logout(*sdk_);
      events("manual disconnect");
    }
    gw().reply("AthMFAAUTHN", failed_reply(1101, "nonce invalid"), c.refusals);
    script_login(Which::Password);
    const auto start = std::chrono::steady_clock::now();
    auto accounts = run(Which::Password);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const auto frames = login_frames();
    if (!c.error.empty()) {
      ASSERT_FALSE(accounts.has_value());
      EXPECT_EQ(accounts.error().display(), c.error);
      EXPECT_FALSE(sdk_->logged_in());
      EXPECT_EQ(frames.size(), 2u);
      continue;
    }
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    ASSERT_EQ(frames.size(), 2u + static_cast<std::size_t>(c.refusals));
    if (c.omit_nonce) {
      EXPECT_GE(elapsed, 3s);
      for (const auto& f : frames) EXPECT_FALSE(f.params.contains("nonce")) << f.data;
      EXPECT_TRUE(
          capture_->sink().contains("[nonce] TAPassport not received within 3s, login without nonce"));
    } else {
      // The retry and the signed step carry the nonce of the new connection.
      const auto nonces = pushed_nonces();
      ASSERT_EQ(nonces.size(), 2u);
      EXPECT_EQ(frames[0].params["nonce"], nonces[0]);
      EXPECT_EQ(frames[1].params["nonce"], nonces[1]);
      EXPECT_EQ(frames[2].params["nonce"], nonces[1]);
      EXPECT_NE(frames[1].conn, frames[0].conn);
      EXPECT_EQ(frames[2].verify_error, std::nullopt);
    }
  }
}

TEST_F(SdkTest, LoginFailures) {
  struct Case {
    const char* name;
    Which which;
    std::function<void(SdkTest&)> prepare;
    std::string cert_path;  // empty: the user's certificate
    std::string error;      // the display text, or its prefix when it ends with "..."
    std::size_t frames;     // login requests that reached the gateway
    bool logged_in_event;
  };
  const auto write = [](const char* name, const char* content) {
    return [=](SdkTest&) { std::ofstream(name) << content; };
  };
  const auto expired = [] {
    using namespace kavro::testing;
    IdentitySpec spec;
    spec.subject = {text_entry("C", "TW"), text_entry("CN", pid())};
    spec.not_after = std::time(nullptr) - 86'400;
    const Identity id = make_identity(spec);
    const auto path = temp_dir() / "expired.p12";
    write_file(path, pfx({data_content(safe_contents({shrouded_key_bag(pbes2(), id.key_pkcs8, pid())})),
                          data_content(safe_contents({cert_bag(id.cert_der)}))}));
    return path.string();
  }();
  const std::vector<Case> cases = {
      {"wrong password", Which::Password,
       [](SdkTest&) { gw().reply("AthMFAAUTHN", failed_reply(2, "密碼錯誤"), 1); }, "",
       "Login Error, 密碼錯誤", 1, false},
      {"a file instead of a certificate", Which::Password, write("not.p12", "hello"), "not.p12",
       "cert file read error", 0, false},
      {"no certificate file", Which::ApiKey, nullptr, "missing.p12", "The cert file location my be wrong ...",
       0, false},
      {"certificate expired", Which::Password, [](SdkTest& t) { t.script_login(Which::Password); }, expired,
       "Cert Expired", 1, false},
      {"signed step refused", Which::ApiKey,
       [](SdkTest&) {
         gw().reply("AthMFAAUTHN", ok_reply({{"XPSAUTHN", {{"ptid", pid()}}}}), 1);
         gw().reply("AthMFAAUTHN", failed_reply(3, "簽章錯誤"), 1);
       },
       "", "Login Error, 簽章錯誤", 2, false},
      {"only a mode-10000 account", Which::Password,
       [](SdkTest& t) {
         t.script_login(Which::Password, Json::array({account_json(1, "1", 1, {{"mode", 10000}})}));
       },
       "", KavroError(KavroError::NoTradeAccountError{}).display(), 2, true},
      {"second reply without a login record", Which::Password,
       [](SdkTest&) {
         gw().reply("AthMFAAUTHN", ok_reply({{"XPSAUTHN", {{"ptid", pid()}}}}), 1);
         gw().reply("AthMFAAUTHN", ok_reply({{"XPPPARTYS", {{"XPPPARTYS", two_accounts()}}}}), 1);
       },
       "", "Login Error", 2, false},
      {"no DMA settings file", Which::Dma, [](SdkTest&) { std::filesystem::remove("dma_setting.json"); }, "",
       "The DMA settint file location my be wrong ./dma_setting.json", 0, false},
      {"DMA settings file not JSON", Which::Dma, write("dma_setting.json", "{\"a\":"), "", "...", 0, false},
      {"DMA settings file is a directory", Which::Dma,
       [](SdkTest&) {
         std::filesystem::remove("dma_setting.json");
         std::filesystem::create_directory("dma_setting.json");
       },
       "", "The DMA settint file location my be wrong ./dma_setting.json", 0, false},
      {"DMA settings file is a FIFO", Which::Dma,
       [](SdkTest&) {
         std::filesystem::remove("dma_setting.json");
         ASSERT_EQ(::mkfifo("dma_setting.json", 0600), 0);
       },
       "", "Cert file read error", 0, false},
      {"DMA settings file over 1 MiB", Which::Dma,
       [](SdkTest&) {
         std::ofstream("dma_setting.json", std::ios::trunc) << "[" << std::string(1 << 20, ' ') << "]";
       },
       "", "Cert file read error", 0, false},
      {"DMA step refused", Which::Dma,
       [](SdkTest&) { gw().reply("AthPWDAUTHN", failed_reply(4, "帳號鎖定"), 1); }, "",
       "Login Error, 帳號鎖定", 1, false},
      {"no account registered for the login address", Which::ApiKeyDma,
       [](SdkTest& t) {
         t.script_login(Which::ApiKeyDma, two_accounts({{"chmm_21", "10.9.9.9"}}));
       },
       "", KavroError(KavroError::NoDmaIpError{}).display(), 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    if (c.prepare) c.prepare(*this);
    auto accounts = c.cert_path.empty() ? run(c.which) : run(c.which, c.cert_path);
    ASSERT_FALSE(accounts.has_value());
    const std::string text = accounts.error().display();
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
      EXPECT_FALSE(text.empty());
    } else {
      EXPECT_EQ(text, c.error);
    }
    EXPECT_EQ(login_frames().size(), c.frames);
    // Whatever the failure, nobody is logged in afterwards and no account passes.
    EXPECT_FALSE(sdk_->logged_in());
    EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kAccountType);
    const auto seen = events(c.logged_in_event ? "logged in" : "");
    EXPECT_EQ(std::ranges::find(seen, "logged in") != seen.end(), c.logged_in_event);
  }
}

// A DMA settings file holding any one JSON value passes; nothing in it is read.
TEST(DmaSettings, AnyJsonValuePasses) {
  const auto dir = testing::temp_dir() / "dma-settings";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* content;
    bool passes;
  };
  const std::vector<Case> cases = {{"123", true}, {"null", true}, {" {\"x\": [1]}\n\t", true},
                                   {"", false},   {"1 2", false}, {"\xff\"\"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto path = (dir / "dma_setting.json").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(auth::check_dma_settings(path).has_value(), c.passes);
  }
  EXPECT_EQ(auth::check_dma_settings((dir / "absent.json").string()).error().display(),
            "The DMA settint file location my be wrong " + (dir / "absent.json").string());
  std::filesystem::remove_all(dir);
}

TEST_F(SdkTest, LoginsReplaceWhatTheOneBeforeLeft) {
  using enum PermissionModule;
  // An API-key login that grants only market data ...
  script_login(Which::ApiKey, two_accounts(), nullptr, Json::array({grant(14, 1, 2, 1)}));
  ASSERT_TRUE(run(Which::ApiKey).has_value());
  EXPECT_EQ(sdk_->permissions(), (models::auth::PermissionSet{MarketData}));
  EXPECT_EQ(display(sdk_->check_permission(StockTrading)), kPermission);
  EXPECT_EQ(display(sdk_->check_permission(MarketData)), "ok");
  const auto certificate = sdk_->certificate();
  ASSERT_NE(certificate, nullptr);

  // ... then a password login: full access again.
  script_login(Which::Password, Json::array({account_json(1, "1", 1)}));
  ASSERT_TRUE(run(Which::Password).has_value());
  EXPECT_EQ(sdk_->permissions(), std::nullopt);
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kAccountType)
      << "the earlier accounts are gone";
  EXPECT_EQ(display(sdk_->check_account({"1", "1", "stock", ""}, AccountKind::Stock)), "ok");

  // A DMA login drops the certificate, so nothing is signed with it any more, and its accounts pass.
  script_login(Which::Dma, two_accounts({{"chmm_30", "10.1.2.3"}}));
  ASSERT_TRUE(run(Which::Dma).has_value());
  EXPECT_EQ(sdk_->certificate(), nullptr);
  EXPECT_EQ(sdk_->connector().certificate(), nullptr);
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), "ok");
  // An account of a DMA login is refused while a certificate is held, one of a certificate login
  // while none is.
  sdk_->set_certificate(certificate);
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kAccountType);
  sdk_->set_certificate(nullptr);
  sdk_->store_accounts({kStock}, LoginKind::ApiKey);
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kAccountType);

  // A certificate that fails to load changes nothing.
  sdk_->store_accounts({kStock}, LoginKind::Dma);
  EXPECT_FALSE(run(Which::Password, "missing.p12").has_value());
  EXPECT_TRUE(sdk_->logged_in());
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), "ok");
}

TEST_F(SdkTest, ChecksRefuseWithTheirTexts) {
  using enum PermissionModule;
  // Before any login.
  EXPECT_EQ(display(sdk_->ensure_logged_in()), kNotLogin);
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kAccountType);
  for (auto module : {StockTrading, StockAccounting, FutoptTrading, FutoptAccounting, MarketData}) {
    EXPECT_EQ(display(sdk_->check_permission(module)), "ok");
  }

  script_login(Which::Password);
  ASSERT_TRUE(run(Which::Password).has_value());
  struct Case {
    const char* name;
    Account account;
    AccountKind kind;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"stock account, stock operation", kStock, AccountKind::Stock, "ok"},
      {"stock account, futures operation", kStock, AccountKind::FutOpt, kAccountType},
      {"futures account, stock operation", kFutopt, AccountKind::Stock, kAccountType},
      {"same numbers, the other type", {"6460", "1234567", "futopt", ""}, AccountKind::FutOpt, "ok"},
      {"type compared exactly", {"6460", "1234567", "Stock", ""}, AccountKind::Stock, kAccountType},
      {"unknown account", {"6460", "9999999", "stock", ""}, AccountKind::Stock, kAccountType},
      {"the branch is part of the key", {"6461", "1234567", "stock", ""}, AccountKind::Stock, kAccountType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display(sdk_->check_account(c.account, c.kind)), c.outcome);
  }
  EXPECT_EQ(display(sdk_->ensure_logged_in()), "ok");

  sdk_->set_permissions(models::auth::PermissionSet{});
  EXPECT_EQ(display(sdk_->check_permission(MarketData)), kPermission);
  sdk_->set_permissions(models::auth::PermissionSet{StockAccounting});
  EXPECT_EQ(display(sdk_->check_permission(StockAccounting)), "ok");
  EXPECT_EQ(display(sdk_->check_permission(StockTrading)), kPermission);

  // The gateway drops the connection: the known account now fails as not logged in.
  ASSERT_TRUE(gw().close("reset"));
  events("disconnect");
  EXPECT_FALSE(sdk_->logged_in());
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kNotLogin);
  EXPECT_EQ(display(sdk_->ensure_logged_in()), kNotLogin);
}

TEST_F(SdkTest, LogoutClearsEverythingAndReportsAManualDisconnect) {
  script_login(Which::ApiKey, two_accounts(), {{"ptid", pid()}, {"aupt", "key-7"}},
               Json::array({grant(1, 0, 0, 0)}));
  ASSERT_TRUE(run(Which::ApiKey).has_value());
  events("logged in");

  EXPECT_TRUE(auth::logout(*sdk_));
  EXPECT_EQ(events("manual disconnect"),
            (std::vector<std::string>{"connected", "logged in", "manual disconnect"}));
  EXPECT_FALSE(sdk_->logged_in());
  EXPECT_EQ(sdk_->login_record(), std::nullopt);
  EXPECT_EQ(sdk_->session_api_key(), std::nullopt);
  EXPECT_EQ(sdk_->permissions(), std::nullopt);
  EXPECT_EQ(sdk_->certificate(), nullptr);
  EXPECT_EQ(sdk_->connector().certificate(), nullptr);
  EXPECT_EQ(sdk_->stock_common().clerk, "32800") << "the clerk text stays";
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), kAccountType);
  EXPECT_FALSE(gw().wait_closed().is_null());
  EXPECT_TRUE(capture_->sink().contains("[logout] user manually logout", "client"));

  // Twice in a row is fine, and the object can log in again on a new connection.
  EXPECT_TRUE(auth::logout(*sdk_));
  script_login(Which::Password);
  ASSERT_TRUE(run(Which::Password).has_value());
  EXPECT_EQ(gw().connections().size(), 2u);
  EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), "ok");
}

// The gateway's answer to a stock order: placed.
Json placed_order_reply() {
  return ok_reply({{"XBFTXORD",
                    {{"domn", 1},
                     {"date", "20250102"},
                     {"txse", "1"},
                     {"comp", 6460},
                     {"sett", "1234567"},
                     {"lino", 0},
                     {"sess", 0},
                     {"symb", "2881"}}}});
}

// An order whose checks passed under one login is held between its checks and its send while
// another thread logs in again on the same connection (so the connection generation stays): it
// must not go out under the later login's certificate, clerk and accounts.
TEST_F(SdkTest, AnOrderIsNotSentUnderALaterLoginThanItsChecks) {
  struct Case {
    const char* name;
    std::function<void(SdkTest&)> in_between;  // none: the order goes on undisturbed
    bool sent;
  };
  const std::vector<Case> cases = {
      {"nothing in between", nullptr, true},
      {"a DMA login on the same connection",
       [](SdkTest& t) {
         t.script_login(Which::Dma, two_accounts({{"chmm_30", "10.1.2.3"}}));
         ASSERT_TRUE(t.run(Which::Dma).has_value());
       },
       false},
      {"a refused login on the same connection",
       [](SdkTest& t) {
         gw().reply("AthMFAAUTHN", failed_reply(2, "密碼錯誤"), 1);
         ASSERT_FALSE(t.run(Which::Password).has_value());
       },
       false},
      {"the same login again",
       [](SdkTest& t) {
         t.script_login(Which::Password);
         ASSERT_TRUE(t.run(Which::Password).has_value());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    script_login(Which::Password);
    ASSERT_TRUE(run(Which::Password).has_value());
    const auto connections = gw().connections().size();

    std::promise<void> reached, release;
    auto released = release.get_future().share();
    sdk_->set_before_dispatch_hook([&reached, released] {
      reached.set_value();
      released.wait_for(10s);
    });
    auto order = models::stock::order_into_request(
        models::stock::OrderInput{BSAction::Buy, "2881", "66", 2000, MarketType::Common, PriceType::Limit,
                                  TimeInForce::ROD, OrderType::Stock, std::nullopt});
    gw().reply("SetXBFTXOrd", placed_order_reply(), 1);
    std::mutex sdk_mutex;
    auto sent = std::async(std::launch::async, [&] {
      return run_order<models::stock::OrderResult>(
          sdk_mutex, *sdk_, "[place_order]: ", kavro::methods::StateChangingCall("Stock.place_order"),
          [&](KavroSdk& sdk) { return stock::place_order(sdk, kStock, order, false); });
    });
    ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);
    if (c.in_between) c.in_between(*this);
    release.set_value();
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    auto result = sent.get();
    sdk_->set_before_dispatch_hook(nullptr);

    EXPECT_EQ(gw().connections().size(), connections) << "the same connection throughout";
    EXPECT_EQ(result.has_value(), c.sent) << (result ? "read" : result.error().display());
    if (!c.sent && !result) {
      EXPECT_TRUE(result.error().is<ConnectionClosed>()) << result.error().display();
    }
    if (c.sent) {
      EXPECT_EQ(gw().wait_frames(1, 5s, {{"oprn", "SetXBFTXOrd"}}).size(), 1u);
    } else {
      EXPECT_TRUE(gw().frames({{"oprn", "SetXBFTXOrd"}}).empty());
    }
  }
}

// An order whose caller is interrupted while another thread's call holds the connector (a query
// whose reply is withheld) ends with Interrupted and sends nothing; the connector is not taken.
TEST_F(SdkTest, AnOrderInterruptedWhileAnotherCallHoldsTheConnectorSendsNothing) {
  script_login(Which::Password);
  ASSERT_TRUE(run(Which::Password).has_value());
  class StopWhenAsked final : public kavro::util::InterruptCheck {
   public:
    std::atomic<bool> asked = false;
    std::atomic<int> runs = 0;

   private:
    bool run() override {
      ++runs;
      return asked.load();
    }
  } check;
  auto order = models::stock::order_into_request(
      models::stock::OrderInput{BSAction::Buy, "2881", "66", 2000, MarketType::Common, PriceType::Limit,
                                TimeInForce::ROD, OrderType::Stock, std::nullopt});
  // Answered should the order go out after all, so that a failing run ends.
  gw().reply("SetXBFTXOrd", placed_order_reply(), 1);
  std::mutex sdk_mutex;
  std::future<std::expected<models::stock::OrderResult, GeneralError>> sent;
  std::unique_lock held(sdk_->connector_mutex());  // let go before `sent` is waited for
  sent = std::async(std::launch::async, [&] {
    kavro::util::InterruptScope scope(check);
    return run_order<models::stock::OrderResult>(
        sdk_mutex, *sdk_, "[place_order]: ", kavro::methods::StateChangingCall("Stock.place_order"),
        [&](KavroSdk& sdk) { return stock::place_order(sdk, kStock, order, false); });
  });
  for (int i = 0; i < 500 && check.runs.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(check.runs.load(), 0) << "the order waits for the connector in slices";
  const auto asked_at = std::chrono::steady_clock::now();
  check.asked = true;
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 1s);
  auto result = sent.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "The wait was interrupted");
  EXPECT_TRUE(held.owns_lock());
  held.unlock();
  EXPECT_TRUE(gw().frames({{"oprn", "SetXBFTXOrd"}}).empty());
}

// The end of a connection reaches the event listener behind whatever events were queued before it
// (5 ms each). A login made meanwhile on a new connection stays: only the end of the login's own
// connection logs it out.
TEST_F(SdkTest, ALoginStraightAfterTheEndOfAConnectionOutlivesTheEventsQueuedBeforeIt) {
  struct Case {
    const char* name;
    std::function<void()> end;  // ends the connection of the first login
    std::string event;          // how the listener names that end
    bool login_again;
  };
  const std::vector<Case> cases = {
      {"logout", [this] { EXPECT_TRUE(auth::logout(*sdk_)); }, "manual disconnect", true},
      {"dropped connection",
       [this] {
         ASSERT_TRUE(gw().close("reset"));
         // The next login connects afresh once the connection's end has been handled.
         const auto deadline = std::chrono::steady_clock::now() + 5s;
         while (sdk_->connector().connected() && std::chrono::steady_clock::now() < deadline)
           std::this_thread::sleep_for(1ms);
         ASSERT_FALSE(sdk_->connector().connected());
       },
       "disconnect", true},
      {"dropped connection, no new login", [] { ASSERT_TRUE(gw().close("reset")); }, "disconnect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    script_login(Which::Password);
    ASSERT_TRUE(run(Which::Password).has_value());
    events("logged in");
    // Warnings of many orders: a backlog of about 1.5 s for the listener.
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(sdk_->events().send(SdkEvent::user_def_too_long("abcdefghijk")));
    c.end();
    if (c.login_again) {
      script_login(Which::Password);
      ASSERT_TRUE(run(Which::Password).has_value());
      EXPECT_TRUE(sdk_->logged_in());
    }
    const auto seen = events(c.event, 10s);
    ASSERT_NE(std::ranges::find(seen, c.event), seen.end()) << "the listener never reached the end";
    EXPECT_EQ(sdk_->logged_in(), c.login_again);
    EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)), c.login_again ? "ok" : kNotLogin);
  }
}

constexpr std::string_view kClosed = "Unable to make method calls because underlying connection is closed";
constexpr std::string_view kOutcomeUnknown =
    "; the request was sent and its outcome is unknown: check the order results before sending it again";

// The stock order of the order tests below, and the gateway's record of it.
models::stock::Order test_order() {
  return models::stock::order_into_request(
      models::stock::OrderInput{BSAction::Buy, "2881", "66", 2000, MarketType::Common, PriceType::Limit,
                                TimeInForce::ROD, OrderType::Stock, std::nullopt});
}
Json order_record() {
  return {{"domn", 1},         {"date", "20250102"}, {"txse", "1"}, {"comp", 6460},
          {"sett", "1234567"}, {"lino", 0},          {"sess", 0},   {"symb", "2881"}};
}

// How long a test waits for work whose time is the machine's, not a limit of the library: a reply
// of megabytes read and parsed, a frame of megabytes written and signed. Under ThreadSanitizer, with
// two test processes per CPU on a machine of two, such a step takes tens of seconds.
constexpr auto kMachineWork = 120s;

// Order-changing calls on threads of their own, and the texts they ended with.
class OrderThreads {
 public:
  explicit OrderThreads(KavroSdk& sdk) : sdk_(sdk) {}
  // A call still waiting (a failing test) is ended by a logout, so that the wait here is bounded;
  // the logout takes the calls' SDK mutex, as a program's does.
  ~OrderThreads() {
    if (std::ranges::any_of(calls_,
                            [](auto& call) { return call.wait_for(0s) != std::future_status::ready; })) {
      std::lock_guard lock(mutex_);
      auth::logout(sdk_);
    }
    for (auto& call : calls_) call.wait();
  }
  // `call` runs its order path under sdk_mutex().
  std::shared_future<std::string> start(std::function<std::string()> call) {
    calls_.push_back(std::async(std::launch::async, std::move(call)).share());
    return calls_.back();
  }
  std::mutex& sdk_mutex() { return mutex_; }
  // A stock order through the one order path.
  std::shared_future<std::string> place() {
    return start([this] {
      auto result = run_order<models::stock::OrderResult>(
          mutex_, sdk_, "[place_order]: ", kavro::methods::StateChangingCall("Stock.place_order"),
          [](KavroSdk& sdk) { return stock::place_order(sdk, kStock, test_order(), false); });
      return result ? std::string("placed") : result.error().display();
    });
  }

 private:
  KavroSdk& sdk_;
  std::mutex mutex_;  // the SDK mutex of these orders
  std::vector<std::shared_future<std::string>> calls_;
};

std::string text_within(const std::shared_future<std::string>& outcome, std::chrono::seconds bound) {
  return outcome.wait_for(bound) == std::future_status::ready ? outcome.get() : "still waiting";
}

// A gateway that stops reading and keeps the connection up: the frame stuck in its write fails the
// connection within the send limit, and with it every order waiting on the connection. Each says
// whether its request went out: one written whole before the stall may have been carried out; one
// cut off or never begun was not.
TEST_F(SdkTest, AGatewayThatStopsReadingEndsEveryOrderWithinTheSendLimit) {
  script_login(Which::Password);
  ASSERT_TRUE(run(Which::Password).has_value());
  events("logged in");
  struct SendLimit {
    SendLimit() { transport::set_send_timeout_for_testing(1s); }
    ~SendLimit() { transport::set_send_timeout_for_testing(0ms); }
  } limit;
  auto& registry = sdk_->connector().registry();
  auto outstanding = [&](std::size_t calls) {
    const auto deadline = std::chrono::steady_clock::now() + kMachineWork;
    while (registry.outstanding() < calls && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return registry.outstanding() >= calls;
  };
  OrderThreads orders(*sdk_);

  // Read by the gateway, which never answers.
  ASSERT_TRUE(gw().reply("SetXBFTXOrd", {{"withhold", true}}, 1));
  const auto unanswered = orders.place();
  ASSERT_EQ(gw().wait_frames(1, 5s, {{"oprn", "SetXBFTXOrd"}}).size(), 1u);
  ASSERT_TRUE(gw().reading(false));
  // A cancellation whose frame (a GUID of 8 MiB) cannot go out whole: the socket buffers fill.
  const auto stuck = orders.start([this, &orders] {
    auto result = run_order<std::string>(
        orders.sdk_mutex(), *sdk_, kCancelConditionTag,
        kavro::methods::StateChangingCall("Stock.cancel_condition_orders"), [](KavroSdk& sdk) {
          return make_cancel_condition_order(sdk, CancelConditionArgs{kStock, std::string(8 << 20, 'g'), {}});
        });
    return result ? std::string("cancelled") : result.error().display();
  });
  ASSERT_TRUE(outstanding(2));
  const auto queued = orders.place();  // behind the stuck frame
  ASSERT_TRUE(outstanding(3));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(text_within(stuck, 10s),
              ::testing::AnyOf("WebSocket send failed: send timed out", std::string(kClosed)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_THAT(
      text_within(queued, 5s),
      ::testing::AnyOf("WebSocket send failed: connection closed: send timed out", std::string(kClosed)));
  EXPECT_EQ(text_within(unanswered, 5s), std::string(kClosed) + std::string(kOutcomeUnknown));
  EXPECT_EQ(gw().frames({{"oprn", "AtxXBFTXORD"}}).size(), 0u) << "the stuck frame arrived";

  const auto seen = events("disconnect");
  EXPECT_NE(std::ranges::find(seen, "disconnect"), seen.end());
  EXPECT_FALSE(sdk_->connector().connected());
  EXPECT_EQ(text_within(orders.place(), 5s), kNotLogin) << "the login's connection has gone";
}

// A message larger than 64 MiB is a protocol fault: the connection ends (the calls waiting on it
// fail, the disconnect event comes) and the next login connects afresh. A message of some
// megabytes is read as any other.
TEST_F(SdkTest, AMessageOver64MiBEndsTheConnection) {
  script_login(Which::Password);
  ASSERT_TRUE(run(Which::Password).has_value());
  events("logged in");
  OrderThreads orders(*sdk_);
  Json padded = ok_reply({{"XBFTXORD", order_record()}});
  padded["pad_bytes"] = 2 << 20;
  ASSERT_TRUE(gw().reply("SetXBFTXOrd", padded, 1));
  EXPECT_EQ(text_within(orders.place(), kMachineWork), "placed");

  // One order waits while the reply of another comes with 65 MiB.
  ASSERT_TRUE(gw().reply("SetXBFTXOrd", {{"withhold", true}}, 1));
  const auto waiting = orders.place();
  ASSERT_EQ(gw().wait_frames(2, 5s, {{"oprn", "SetXBFTXOrd"}}).size(), 2u);
  padded["pad_bytes"] = 65 << 20;
  ASSERT_TRUE(gw().reply("SetXBFTXOrd", padded, 1));
  const std::string unknown = std::string(kClosed) + std::string(kOutcomeUnknown);
  EXPECT_EQ(text_within(orders.place(), kMachineWork), unknown);
  EXPECT_EQ(text_within(waiting, 5s), unknown);
  const auto seen = events("disconnect");
  EXPECT_NE(std::ranges::find(seen, "disconnect"), seen.end());
  EXPECT_TRUE(capture_->sink().contains("received a message larger than 67108864 bytes"));

  script_login(Which::Password);
  ASSERT_TRUE(run(Which::Password).has_value());
  EXPECT_EQ(gw().connections().size(), 2u);
  ASSERT_TRUE(gw().reply("SetXBFTXOrd", ok_reply({{"XBFTXORD", order_record()}}), 1));
  EXPECT_EQ(text_within(orders.place(), 20s), "placed");
}

// A login whose first step replaced the connection (a nonce refusal and a reconnect) and then
// failed leaves nobody logged in: the earlier login was on the connection it left. A refusal on
// the same connection leaves the earlier login in force.
TEST_F(SdkTest, AFailedLoginThatReplacedTheConnectionLeavesNobodyLoggedIn) {
  struct Case {
    const char* name;
    Which which;
    const char* operation;
    int nonce_refusals;
    bool still_logged_in;
  };
  const std::vector<Case> cases = {
      {"certificate login after a reconnect", Which::Password, "AthMFAAUTHN", 1, false},
      {"DMA login after a reconnect", Which::Dma, "AthPWDAUTHN", 1, false},
      {"certificate login on the same connection", Which::Password, "AthMFAAUTHN", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    script_login(Which::Password);
    ASSERT_TRUE(run(Which::Password).has_value());
    if (c.nonce_refusals > 0) gw().reply(c.operation, failed_reply(1101, "nonce invalid"), c.nonce_refusals);
    gw().reply(c.operation, failed_reply(2, "密碼錯誤"), 1);
    auto accounts = run(c.which);
    ASSERT_FALSE(accounts.has_value());
    EXPECT_EQ(accounts.error().display(), "Login Error, 密碼錯誤");
    EXPECT_EQ(gw().connections().size(), 1u + static_cast<std::size_t>(c.nonce_refusals));
    EXPECT_EQ(sdk_->logged_in(), c.still_logged_in);
    EXPECT_EQ(display(sdk_->check_account(kStock, AccountKind::Stock)),
              c.still_logged_in ? "ok" : kAccountType);
  }
}

TEST_F(SdkTest, PasswordChangeNoticeIsAnEventAndALine) {
  ::testing::internal::CaptureStdout();
  script_login(Which::Dma, two_accounts({{"chmm_21", "10.1.2.3"}}),
               {{"ptid", pid()}, {"lmor", "a//10.1.2.3"}, {"auec", "密碼即將到期"}});
  ASSERT_TRUE(run(Which::Dma).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "密碼即將到期，\n");
  EXPECT_EQ(events("logged in"), (std::vector<std::string>{"connected", "密碼即將到期，", "logged in"}));
}

// Messages that do not parse, and messages of no known kind, are logged; none of those lines may
// quote the nonce or token they carried (the parser's error texts quote the input they stopped at).
TEST_F(SdkTest, MalformedAndUnknownMessagesNeverLogTheirSecrets) {
  const std::vector<std::pair<std::string, std::string>> pushes = {
      {"truncated-nonce-0001", R"({"_c":"SYS","_t":"SYS.TAPassport","Z":0,"_code":0,"_time":"t"})"
                               R"({"TAPassport":{"nonce":"truncated-nonce-0001)"},
      {"bare-nonce-0002", R"({"_c":"SYS","_t":"SYS.TAPassport","Z":0,"_code":0,"_time":"t"})"
                          R"({"TAPassport":{"nonce":bare-nonce-0002}})"},
      {"else-nonce-0003", R"({}{"TAPassport":{"nonce":"else-nonce-0003"}})"},
      {"notify-auth-0004",
       R"({"_c":"C","_t":"ICP.XBF.XOTHERTP","U":"u"}{"XPSAUTHN":{"auth":"notify-auth-0004"}})"},
  };
  for (const auto& [secret, text] : pushes) {
    secrets_.push_back(secret);
    ASSERT_TRUE(gw().push_text(text));
  }
  secrets_.push_back("broken-auth-0005");
  gw().reply("Ath3rdAUTHN", {{"body_raw", R"({"XPSAUTHN":{"auth":"broken-auth-0005)"}}, 1);
  auto token = auth::exchange_realtime_token(*sdk_);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().display().find("broken-auth-0005"), std::string::npos) << token.error().display();

  // Every message was logged (TearDown then scans each line for the secrets).
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  const auto logged = [&] {
    return capture_->sink().contains("ws else body = ") && capture_->sink().contains("notify else ") &&
           capture_->sink().contains("Could not extract call_id from message string") &&
           capture_->sink().contains("Resolving call: Err(");
  };
  while (!logged() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(logged());
}

TEST(CreateSdk, RefusesBadUrlsAndUnreachableGateways) {
  auto [tx, rx] = make_channel<CallbackMessage>();
  auto bad = create_sdk("2.5.0", "not a url", tx, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "ConfigUrl error, relative URL without a base");

  log::ScopedCapture capture;
  auto unreachable = create_sdk("2.5.0", "ws://127.0.0.1:1/LUMO/QRVDWS", tx, 5, 1);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_FALSE(unreachable.error().is<KavroError>());
  EXPECT_TRUE(capture.sink().contains("dropping kavro websocket connector"));
  EXPECT_FALSE(rx.try_recv().has_value()) << "no listener ever forwarded anything";
}

TEST(CreateSdk, ARefusedListenerThreadFailsTheConstructionAndClosesTheConnection) {
  FakeGateway& gateway = FakeGatewayEnvironment::gateway();
  ASSERT_TRUE(gateway.reset());
  gateway.trust_test_ca();
  auto [tx, rx] = make_channel<CallbackMessage>();
  util::refuse_thread_start_for_testing(3);  // the connection's I/O thread, its handler, then the listener
  auto refused = create_sdk("2.5.0", gateway.wss_url(), tx, std::nullopt, std::nullopt);
  util::refuse_thread_start_for_testing(0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "failed to spawn thread: Resource temporarily unavailable");
  EXPECT_FALSE(gateway.wait_closed().is_null()) << "the connection of the failed construction stays open";
}

// ---- market-data token exchange

TEST_F(SdkTest, TokenExchange) {
  const Json auth_reply = ok_reply({{"XPSAUTHN", {{"auth", "third-party-auth-text"}}}});
  secrets_.push_back("third-party-auth-text");
  secrets_.push_back("fake-market-data-token");
  struct Case {
    const char* name;
    Json gateway;        // the Ath3rdAUTHN action
    Json token;          // the token endpoint's action (null: default)
    std::string result;  // the token, or the error's display text (a prefix when it ends with "...")
    auth::RealtimeEndpoints endpoints;
    int token_requests;
  };
  const std::string url = sdk_->market_data_settings().rest_base_url + "/v1.0/kavro/auth/sdk-token";
  const std::vector<Case> cases = {
      {"token only", auth_reply, nullptr, "fake-market-data-token", {}, 1},
      {"streaming endpoints",
       auth_reply,
       {{"body",
         {{"token", "t1"},
          {"plan", "pro"},
          {"streaming", {{"speed", "wss://s.md.test/marketdata"}, {"normal", "wss://md.test/marketdata"}}}}}},
       "t1",
       {"wss://s.md.test/marketdata", std::nullopt},
       1},
      {"gateway refuses", failed_reply(9, "無權限"), nullptr, "Login Error, 無權限", {}, 0},
      {"no authorisation in the reply",
       ok_reply({{"XPSAUTHN", {{"auth", 5}}}}),
       nullptr,
       "Realtime Token error, missing XPSAUTHN/auth in response",
       {},
       0},
      {"error status",
       auth_reply,
       {{"status", 503}, {"body_raw", "busy"}},
       "Realtime Token error, HTTP status 503 Service Unavailable for url (" + url + ")",
       {},
       1},
      {"reply without token",
       auth_reply,
       {{"body", {{"plan", "x"}}}},
       "Failed to read JSON: missing field `token`",
       {},
       1},
      {"reply not JSON", auth_reply, {{"body_raw", "<html>"}}, "Failed to read JSON: ...", {}, 1},
      {"no answer in time",
       auth_reply,
       {{"delay_ms", 4000}},
       "Realtime Token error, request to " + url + " timed out",
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    sdk_->set_realtime_endpoints({"wss://old.md.test/marketdata", "wss://old2.md.test/marketdata"});
    const auto before = sdk_->realtime_endpoints();
    gw().reply("Ath3rdAUTHN", c.gateway, 1);
    if (!c.token.is_null()) gw().token_reply(c.token, 1);

    auto token = auth::exchange_realtime_token(*sdk_);
    const auto requests = gw().token_requests();
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(c.token_requests));
    EXPECT_EQ(gw().frames({{"oprn", "Ath3rdAUTHN"}}).at(0).params, (Json{{"_json", 1}, {"auau", "TESMI"}}));
    if (c.token_requests > 0) {
      EXPECT_EQ(requests[0]["method"], "POST");
      EXPECT_EQ(requests[0]["path"], "/marketdata/v1.0/kavro/auth/sdk-token");
      EXPECT_EQ(requests[0]["body"], R"({"payload":"third-party-auth-text"})");
      bool json_type = false;
      for (const auto& h : requests[0]["headers"])
        json_type |= h[0] == "Content-Type" && h[1] == "application/json";
      EXPECT_TRUE(json_type) << requests[0]["headers"].dump();
    }
    if (c.result.ends_with("...")) {
      ASSERT_FALSE(token.has_value());
      EXPECT_TRUE(token.error().display().starts_with(c.result.substr(0, c.result.size() - 3)))
          << token.error().display();
      EXPECT_EQ(sdk_->realtime_endpoints(), before) << "a failed exchange keeps the endpoints";
    } else if (!token.has_value()) {
      EXPECT_EQ(token.error().display(), c.result);
      EXPECT_EQ(sdk_->realtime_endpoints(), before) << "a failed exchange keeps the endpoints";
    } else {
      EXPECT_EQ(*token, c.result);
      EXPECT_EQ(sdk_->realtime_endpoints(), c.endpoints) << "replaced as a pair";
    }
  }
  // The log line of a success names the plan and the endpoints kept.
  restart();
  gw().reply("Ath3rdAUTHN", auth_reply, 1);
  ASSERT_TRUE(auth::exchange_realtime_token(*sdk_).has_value());
  EXPECT_TRUE(capture_->sink().contains(
      "[realtime] token exchanged, plan=None, streaming speed=None normal=None", kAuthTarget));
  EXPECT_TRUE(capture_->sink().contains("[realtime] url= " + sdk_->market_data_settings().rest_base_url));
}

TEST_F(SdkTest, TokenExchangeNeedsTheMarketDataPermissionAndUrlsFollowIt) {
  sdk_->set_permissions(models::auth::PermissionSet{PermissionModule::StockTrading});
  auto refused = auth::exchange_realtime_token(*sdk_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), kPermission);
  EXPECT_TRUE(gw().frames().empty());
  EXPECT_FALSE(capture_->sink().contains("exchange_realtime_token"));

  // Before any exchange, logged in or not: the built-in URLs; after one, what it kept.
  const auth::MarketDataSettings defaults;
  sdk_->set_market_data_settings({defaults.speed_ws_url, defaults.normal_ws_url,
                                  sdk_->market_data_settings().rest_base_url, "md.test", 2s});
  EXPECT_EQ(auth::realtime_ws_url(*sdk_, auth::RealtimeMode::Speed), defaults.speed_ws_url);
  EXPECT_EQ(auth::realtime_ws_url(*sdk_, auth::RealtimeMode::Normal), defaults.normal_ws_url);
  sdk_->set_permissions(std::nullopt);
  gw().reply("Ath3rdAUTHN", ok_reply({{"XPSAUTHN", {{"auth", "a"}}}}), 1);
  gw().token_reply({{"body", {{"token", "t"}, {"streaming", {{"normal", "WSS://N.MD.TEST/marketdata"}}}}}},
                   1);
  ASSERT_TRUE(auth::exchange_realtime_token(*sdk_).has_value());
  EXPECT_EQ(auth::realtime_ws_url(*sdk_, auth::RealtimeMode::Speed), defaults.speed_ws_url);
  EXPECT_EQ(auth::realtime_ws_url(*sdk_, auth::RealtimeMode::Normal), "WSS://N.MD.TEST/marketdata");
}

}  // namespace
}  // namespace kavro::kavro_sdk

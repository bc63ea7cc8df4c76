#pragma once
// The SDK object behind one CoreSDK: the gateway connector, the SDK event channel and its listener
// thread, the common request parts, the accounts, permissions and login record of the current
// login, the certificate, the product-code maps and the market-data endpoints; and the checks that
// every operation runs before it sends anything.
//
// Threads and locks:
//  - The Python layer keeps the object behind one mutex (the "SDK mutex") and holds it for every
//    operation, so the plain members (common parts, login record, certificate slot, realtime
//    endpoints, market-data settings) are only touched by its holder.
//  - The connector sits behind connector_mutex(): take it around each gateway call (a send-and-wait
//    call keeps it for its wait), never around a check. The incoming-message handler never takes it.
//    It is a timed mutex: an order, which takes it without the SDK mutex, waits for another
//    thread's call in slices that its caller may interrupt (util/interrupt.h).
//  - The event listener thread shares the logged-in flag (atomic), the session API-key identity
//    (own mutex) and the stop flag; it may clear the flag at any time (the end of the login's
//    connection, an API-key change).
//  - The login epoch is atomic: raised under the SDK mutex, read by an order's dispatch under the
//    connector mutex.
//  - The account map, the permission set and each product-code map have their own mutex, held for
//    one lookup or one write; no two of them are ever held together, except that a load of the
//    product-code maps swaps a pair of them in one go (kavro/kavro_sdk/product_maps.h).
//  - Every member through which the object's own state changes in more than one step (a setter)
//    notes a change begun first (util/state_change.h), so that the SDK mutex can tell a call that
//    failed before it changed anything from one it may have left half way. A read notes nothing,
//    and neither does a change that cannot be cut short (the login epoch, one atomic step; a load of
//    the product-code maps, swapped in whole) or one of the connection's state (the connector: a
//    failure there closes the connection).
//  Lock order: SDK mutex, then any one of the leaf mutexes above, or the connector mutex (then the
//  connector's own locks). The product load mutex comes after the SDK mutex and before the map
//  mutexes and is never held with the connector mutex. The leaves are core mutexes
//  (util/core_lock.h), held for a look-up or a write only; the order with the interpreter lock of a
//  Python program is written once, in python/src/shared_sdk.h.
//
// Known hazards: the listener thread is detached; it ends at its next event after the object is
// released, or when every sender of the event channel is gone. threads_probe() lets a test (or an
// orderly shutdown) wait for it and for the connection handlers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cert/cert.h"
#include "kavro/callback_message.h"
#include "kavro/kavro_sdk/auth/realtime.h"
#include "kavro/kavro_sdk/event.h"
#include "kavro/kavro_sdk/product_maps.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/auth/login_reply.h"
#include "kavro/models/common.h"
#include "kavro/ws_connector.h"
#include "logging/targets.h"
#include "util/core_lock.h"
#include "util/state_change.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

// Which login returned an account; kept with the account in the account map.
enum class LoginKind : std::uint8_t {
  Password = 0,   // login: password and certificate
  Dma = 1,        // dma_login
  ApiKey = 2,     // apikey_login: API key and certificate
  ApiKeyDma = 3,  // apikey_dma_login
};

// True for the logins that sign with a certificate.
constexpr bool holds_certificate(LoginKind kind) {
  return kind == LoginKind::Password || kind == LoginKind::ApiKey;
}

// The kind of account an operation needs.
enum class AccountKind : std::uint8_t { Stock, FutOpt };

// The accounts of the current login by "<branch>-<account>".
struct AccountMap {
  util::CoreMutex mutex;
  std::unordered_map<std::string, LoginKind> accounts;
};

// None: full access. A set (also an empty one) grants exactly its modules.
struct PermissionState {
  util::CoreMutex mutex;
  std::optional<models::auth::PermissionSet> granted;
};

// "<branch_no>-<account>"
std::string account_key(const models::auth::Account& account);

// Tells when the threads an SDK object started have ended; keep it past the object's release.
class ThreadsProbe {
 public:
  struct ListenerState {
    util::CoreMutex mutex;
    util::CoreCondition finished_cv;
    bool finished = false;
  };
  ThreadsProbe(std::shared_ptr<ListenerState> listener, std::shared_ptr<ConnectorShared> connector)
      : listener_(std::move(listener)), connector_(std::move(connector)) {}
  // True once the event listener and every connection handler have ended (waits at most `timeout`).
  bool wait_finished(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<ListenerState> listener_;
  std::shared_ptr<ConnectorShared> connector_;
};

class KavroSdk {
 public:
  KavroSdk(const KavroSdk&) = delete;
  KavroSdk& operator=(const KavroSdk&) = delete;
  // Sets the listener's stop flag first; the connector's release then shuts the connection down.
  // In the child of a fork() the object's connector and event channel, the parent's, are left as
  // they are.
  ~KavroSdk();

  // ---- the connector: lock connector_mutex() around each use
  std::timed_mutex& connector_mutex() { return connector_mutex_; }
  // The connector's state is the connection's, not the object's: a failure that cuts a change of
  // it short closes the connection (ws_connector.h) rather than poisoning the SDK mutex, so an
  // access notes no change.
  WsConnector& connector() { return *connector_; }

  // ---- what every request carries
  const models::StockCommon& stock_common() const { return stock_common_; }
  const models::StockCommon& futopt_common() const { return futopt_common_; }
  // Both common parts get the clerk text of the login ("32800" certificate, "32801" DMA).
  void set_clerk(std::string_view clerk);
  const std::string& version() const { return version_; }
  const SdkEventSender& events() const { return events_; }

  // ---- the checks of every operation
  // AccountTypeError when the account is unknown, was returned by a login of the other
  // certificate kind than the one in force, or is not of `kind`; then NotLoginError when logged out.
  std::expected<void, GeneralError> check_account(const models::auth::Account& account,
                                                  AccountKind kind) const;
  // PermissionDenied unless the permission set is none or holds `module`.
  std::expected<void, GeneralError> check_permission(PermissionModule module) const;
  // NotLoginError unless logged in.
  std::expected<void, GeneralError> ensure_logged_in() const;

  // ---- login state (written by the logins and logout)
  bool logged_in() const { return logged_in_->logged_in(); }
  // True: logged in on the current connection; false: logged out.
  void set_logged_in(bool value);
  void clear_accounts();
  // Enters each account with `kind`; an account already present takes the new kind.
  void store_accounts(const std::vector<models::auth::Account>& accounts, LoginKind kind);
  // Logged in on the current connection, the session API-key identity the record's `aupt`, and
  // the record is kept.
  void store_login(models::auth::PersonalInfo record);
  // Forgets the stored login record and the session API-key identity.
  void clear_login();
  const std::optional<models::auth::PersonalInfo>& login_record() const { return login_record_; }
  std::optional<std::string> session_api_key() const;
  void set_permissions(std::optional<models::auth::PermissionSet> granted);
  std::optional<models::auth::PermissionSet> permissions() const;

  // The login epoch: raised by every login attempt (at its start and again when it fails) and by
  // logout. An order command carries the epoch of its checks and is refused at the send when it
  // has moved, so it never goes out under a login other than the one its checks passed under,
  // even when that login kept the connection (same generation).
  std::uint64_t login_epoch() const { return login_epoch_->load(); }
  // One atomic step, never half done: it notes no change (a higher epoch only refuses the orders
  // checked before it, as every login attempt does).
  void raise_login_epoch() { login_epoch_->fetch_add(1); }
  const std::shared_ptr<std::atomic<std::uint64_t>>& login_epoch_counter() const { return login_epoch_; }

  // Test hook: runs on an order's thread after its signature, before the dispatch takes the
  // connector mutex (no lock held). Set and read under the SDK mutex.
  void set_before_dispatch_hook(std::function<void()> hook) {
    util::note_change_begun();
    before_dispatch_hook_ = std::move(hook);
  }
  const std::function<void()>& before_dispatch_hook() const { return before_dispatch_hook_; }

  // The certificate of the certificate login in force (none after logout and the DMA logins).
  const CertificateSlot& certificate() const { return certificate_; }
  // Sets the SDK's and, under the connector mutex, the connector's certificate slot.
  void set_certificate(CertificateSlot certificate);

  // ---- futures/options product codes, filled after every login (kavro/kavro_sdk/product_maps.h)
  const std::shared_ptr<FutureCodeBySymbol>& future_code_by_symbol() const { return future_code_by_symbol_; }
  const std::shared_ptr<FutureSymbolByCode>& future_symbol_by_code() const { return future_symbol_by_code_; }
  const std::shared_ptr<OptionCodeBySymbol>& option_code_by_symbol() const { return option_code_by_symbol_; }
  const std::shared_ptr<OptionMultiplierBySymbol>& option_multiplier_by_symbol() const {
    return option_multiplier_by_symbol_;
  }
  // Serialises the loads of the maps; never held with the connector mutex. A load builds the next
  // contents aside and swaps them in whole (futopt/symbol_maps.cpp): it notes no change.
  util::CoreMutex& product_load_mutex() { return product_load_mutex_; }

  // ---- market data
  const auth::RealtimeEndpoints& realtime_endpoints() const { return realtime_endpoints_; }
  void set_realtime_endpoints(auth::RealtimeEndpoints endpoints) {
    util::note_change_begun();
    realtime_endpoints_ = std::move(endpoints);
  }
  const auth::MarketDataSettings& market_data_settings() const { return market_data_; }
  void set_market_data_settings(auth::MarketDataSettings settings) {
    util::note_change_begun();
    market_data_ = std::move(settings);
  }

  ThreadsProbe threads_probe() const { return ThreadsProbe(listener_state_, connector_->shared()); }

 private:
  friend std::expected<std::unique_ptr<KavroSdk>, GeneralError> create_sdk(std::string, std::string_view,
                                                                           CallbackSender,
                                                                           std::optional<std::uint64_t>,
                                                                           std::optional<std::int64_t>);
  KavroSdk() = default;

  // Released last (declared first): the stop flag is set in the destructor's body already.
  std::shared_ptr<std::atomic<bool>> listener_stop_;
  std::shared_ptr<ThreadsProbe::ListenerState> listener_state_;
  SdkEventSender events_;
  std::string version_;
  models::StockCommon stock_common_ = models::stock_contract_defaults();
  models::StockCommon futopt_common_ = models::futopt_contract_defaults();
  std::optional<models::auth::PersonalInfo> login_record_;
  auth::RealtimeEndpoints realtime_endpoints_;
  auth::MarketDataSettings market_data_;
  std::shared_ptr<LoginFlag> logged_in_;
  std::shared_ptr<std::atomic<std::uint64_t>> login_epoch_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::function<void()> before_dispatch_hook_;
  std::shared_ptr<SessionApiKey> session_api_key_;
  std::shared_ptr<AccountMap> accounts_ = std::make_shared<AccountMap>();
  std::shared_ptr<PermissionState> permissions_ = std::make_shared<PermissionState>();
  std::shared_ptr<FutureCodeBySymbol> future_code_by_symbol_ = std::make_shared<FutureCodeBySymbol>();
  std::shared_ptr<FutureSymbolByCode> future_symbol_by_code_ = std::make_shared<FutureSymbolByCode>();
  std::shared_ptr<OptionCodeBySymbol> option_code_by_symbol_ = std::make_shared<OptionCodeBySymbol>();
  std::shared_ptr<OptionMultiplierBySymbol> option_multiplier_by_symbol_ =
      std::make_shared<OptionMultiplierBySymbol>();
  util::CoreMutex product_load_mutex_;
  CertificateSlot certificate_;
  std::timed_mutex connector_mutex_;
  std::unique_ptr<WsConnector> connector_;
};

// Builds the SDK object: parses the gateway URL (ConfigUrlError with the parser's message), makes
// the connector (no connection number, in effect no call time-out, pong interval and missed-pong
// count as given or 30 s and 2), connects at once (its error), and starts the event listener,
// which forwards the events the user sees on `callbacks`. Nothing is left running on failure.
// A resource that the system refuses (a descriptor, memory, a thread) is the error, in the system's
// words: the connect's, or "failed to spawn thread: <reason>" for the listener.
std::expected<std::unique_ptr<KavroSdk>, GeneralError> create_sdk(
    std::string version, std::string_view url, CallbackSender callbacks,
    std::optional<std::uint64_t> pong_interval_s, std::optional<std::int64_t> missed_count);

}  // namespace kavro::kavro_sdk

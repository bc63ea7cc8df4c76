/*
 * Builds the SDK object, keeps the state of its login and answers the checks that precede an
 * operation. Construction connects first and then starts a detached listener thread, which works
 * on shared state blocks and not on the object itself. Logins and logout write the flag, accounts,
 * permissions, record and certificate through the setters, and the checks read them back. State
 * shared between threads is copied out or changed under its own mutex.
 */
#include "kavro/kavro_sdk/kavro_sdk.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>

#include "logging/log.h"
#include "util/process_exit.h"
#include "util/process_fork.h"
#include "util/spawn.h"
#include "util/url.h"

namespace kavro::kavro_sdk {

// Branch "12" and account "345" give "12-345". Storing and looking up both build the key here, so
// a change of format stays consistent between them.
std::string account_key(const models::auth::Account& account) {
  return account.branch_no + "-" + account.account;
}

bool ThreadsProbe::wait_finished(std::chrono::milliseconds timeout) const {
  // One deadline covers both waits: with a timeout of 500 ms and a listener that ends after 300
  // ms, the handlers have 200 ms left. The listener's mutex is released before the handlers' mutex
  // is taken.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::unique_lock lock(listener_->mutex);
    if (!listener_->finished_cv.wait_until(lock, deadline, [&] { return listener_->finished; })) return false;
  }
  std::unique_lock lock(connector_->handlers_mutex);
  return connector_->handlers_changed.wait_until(lock, deadline,
                                                 [&] { return connector_->running_handlers == 0; });
}

KavroSdk::~KavroSdk() {
  // Must come before the members are destroyed: connector_ is declared last and so goes first once
  // this body ends, and the listener should find the flag set by then. The null tests cover an
  // object whose construction stopped early.
  if (listener_stop_) listener_stop_->store(true);
  // A fork's child: the event channel is shared with the parent's listener thread, which the child
  // does not have; it stays as it is (and so does what the connector shares, in its destructor).
  if (connector_ && connector_->shared()->process.inherited()) util::leave_to_parent(std::move(events_));
}

void KavroSdk::set_clerk(std::string_view clerk) {
  // Noted before the first assignment, because a failure between the two would leave the common
  // parts with different clerks.
  util::note_change_begun();
  stock_common_.clerk = std::string(clerk);
  futopt_common_.clerk = std::string(clerk);
}

std::expected<void, GeneralError> KavroSdk::check_account(const models::auth::Account& account,
                                                          AccountKind kind) const {
  // The kind is copied out so that the map's mutex is free again before the remaining checks run.
  std::optional<LoginKind> login;
  {
    std::lock_guard lock(accounts_->mutex);
    if (auto it = accounts_->accounts.find(account_key(account)); it != accounts_->accounts.end())
      login = it->second;
  }
  if (!login) return std::unexpected(KavroError::AccountTypeError{});
  // An account stored by a DMA login fails here while a certificate is set, and one from a
  // certificate login fails while none is set.
  if (holds_certificate(*login) != (certificate_ != nullptr))
    return std::unexpected(KavroError::AccountTypeError{});
  if (account.account_type != (kind == AccountKind::Stock ? "stock" : "futopt")) {
    return std::unexpected(KavroError::AccountTypeError{});
  }
  // Tested last, so an unknown account gives AccountTypeError even when logged out.
  if (!logged_in_->logged_in()) return std::unexpected(KavroError::NotLoginError{});
  return {};
}

std::expected<void, GeneralError> KavroSdk::check_permission(PermissionModule module) const {
  std::lock_guard lock(permissions_->mutex);
  if (!permissions_->granted || permissions_->granted->contains(module)) return {};
  return std::unexpected(KavroError::permission_denied(module));
}

std::expected<void, GeneralError> KavroSdk::ensure_logged_in() const {
  if (!logged_in_->logged_in()) return std::unexpected(KavroError::NotLoginError{});
  return {};
}

void KavroSdk::set_logged_in(bool value) {
  util::note_change_begun();
  if (value) {
    // The flag takes the connection's current generation, which ties the login to this connection
    // and not to a later one.
    logged_in_->set(connector_->shared()->current_generation());
  } else {
    logged_in_->clear();
  }
}

void KavroSdk::clear_accounts() {
  util::note_change_begun();
  std::lock_guard lock(accounts_->mutex);
  accounts_->accounts.clear();
}

void KavroSdk::store_accounts(const std::vector<models::auth::Account>& accounts, LoginKind kind) {
  util::note_change_begun();
  std::lock_guard lock(accounts_->mutex);
  // Accounts missing from the list stay in the map; dropping those of an earlier login takes a
  // call of clear_accounts.
  for (const auto& account : accounts) accounts_->accounts.insert_or_assign(account_key(account), kind);
}

void KavroSdk::store_login(models::auth::PersonalInfo record) {
  util::note_change_begun();
  set_logged_in(true);
  {
    std::lock_guard lock(session_api_key_->mutex);
    // Copied before the record is moved into login_record_ below; the other order would read a
    // moved-from value.
    session_api_key_->aupt = record.aupt;
  }
  login_record_ = std::move(record);
}

// Leaves the logged-in flag, the accounts and the permissions alone; each has its own setter.
void KavroSdk::clear_login() {
  util::note_change_begun();
  login_record_.reset();
  std::lock_guard lock(session_api_key_->mutex);
  session_api_key_->aupt.reset();
}

std::optional<std::string> KavroSdk::session_api_key() const {
  // The caller gets a copy made under the mutex, since the listener thread shares this value.
  std::lock_guard lock(session_api_key_->mutex);
  return session_api_key_->aupt;
}

void KavroSdk::set_permissions(std::optional<models::auth::PermissionSet> granted) {
  util::note_change_begun();
  std::lock_guard lock(permissions_->mutex);
  permissions_->granted = std::move(granted);
}

std::optional<models::auth::PermissionSet> KavroSdk::permissions() const {
  std::lock_guard lock(permissions_->mutex);
  return permissions_->granted;
}

void KavroSdk::set_certificate(CertificateSlot certificate) {
  util::note_change_begun();
  // The object's own slot is copied first, as the last line moves the parameter away.
  // check_account reads this slot and needs no connector mutex for it.
  certificate_ = certificate;
  std::lock_guard lock(connector_mutex_);
  connector_->set_certificate(std::move(certificate));
}

std::expected<std::unique_ptr<KavroSdk>, GeneralError> create_sdk(
    std::string version, std::string_view url, CallbackSender callbacks,
    std::optional<std::uint64_t> pong_interval_s, std::optional<std::int64_t> missed_count) {
  auto [event_sender, event_receiver] = make_channel<SdkEvent>();
  auto parsed = util::parse_url(url);
  if (!parsed) return std::unexpected(KavroError::config_url_error(std::move(parsed.error())));

  std::unique_ptr<KavroSdk> sdk(new KavroSdk());
  sdk->connector_ = ws_connector_new(parsed->text, std::nullopt, kSdkCallTimeout, callbacks, event_sender,
                                     pong_interval_s, missed_count);
  sdk->logged_in_ = std::make_shared<LoginFlag>();
  sdk->listener_stop_ = std::make_shared<std::atomic<bool>>(false);
  sdk->listener_state_ = std::make_shared<ThreadsProbe::ListenerState>();
  sdk->session_api_key_ = std::make_shared<SessionApiKey>();
  auto receiver = std::make_shared<SdkEventReceiver>();
  receiver->receiver = std::move(event_receiver);

  // Connecting comes before the thread is started, so a failed connection returns with no listener
  // to stop.
  if (auto connected = ws_connect(*sdk->connector_); !connected)
    return std::unexpected(std::move(connected.error()));

  // The thread gets shared pointers and its own copy of the callback sender, no pointer to the SDK
  // object, so it can outlive that object.
  EventListenerInputs inputs{
      [callbacks](SdkEvent event) { callbacks.send(CallbackMessage::sdk_event(std::move(event))); },
      sdk->listener_stop_,
      std::move(receiver),
      sdk->logged_in_,
      sdk->session_api_key_,
  };
  // A thread that the system refuses fails the construction; the half-built SDK object closes its
  // connection as it goes.
  auto listener =
      util::spawn_detached_thread([inputs = std::move(inputs), state = sdk->listener_state_]() mutable {
        util::name_this_thread("kavro-events");
        event_listener(std::move(inputs));
        {
          // Set under the mutex so that a waiter between its test and its sleep cannot miss the
          // change. The thread's own reference keeps the state alive for the notify.
          std::lock_guard lock(state->mutex);
          state->finished = true;
        }
        state->finished_cv.notify_all();
      });
  if (!listener)
    return std::unexpected(FacilityError{FacilityError::Source::Other, std::move(listener.error())});
  sdk->events_ = std::move(event_sender);
  sdk->version_ = std::move(version);
  return sdk;
}

}  // namespace kavro::kavro_sdk

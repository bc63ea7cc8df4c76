#include "kavro/kavro_sdk/auth/login_flow.h"

#include <cxxabi.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "cert/cert.h"
#include "kavro/methods/auth.h"
#include "kavro/methods/method_call.h"
#include "kavro/models/auth/authenticate.h"
#include "kavro/models/auth/login_reply.h"
#include "logging/log.h"
#include "util/system_failure.h"

namespace kavro::kavro_sdk::auth::detail {

namespace {

using models::auth::Account;
using models::auth::AccountResponse;
using Accounts = std::expected<std::vector<Account>, GeneralError>;

void send_event(KavroSdk& sdk, SdkEvent event, std::string_view target, std::string_view failure_line) {
  if (!sdk.events().send(std::move(event))) KLOG_ERROR(target, "{}", failure_line);
}

// The password-change notice of a login record: "<auec>，<auea>", as an event and on stdout.
void send_change_pass_notice(KavroSdk& sdk, const models::auth::PersonalInfo& record,
                             std::string_view target) {
  if (!record.auec) return;
  std::string notice = *record.auec + "，" + record.auea.value_or("");
  send_event(sdk, SdkEvent::change_pass(notice), target, "ChangePass event send error");
  notice += '\n';
  std::fwrite(notice.data(), 1, notice.size(), stdout);
  std::fflush(stdout);
}

// The gateway has accepted a step of this login, so whatever login was in force before is over:
// a failure from here on leaves nobody logged in.
GeneralError fail_after_acceptance(KavroSdk& sdk, GeneralError error) {
  sdk.set_logged_in(false);
  sdk.clear_login();
  sdk.clear_accounts();
  sdk.set_permissions(std::nullopt);
  return error;
}

// A step that a signal handler's fork cut short, in the child (EndedByFork): the login ends there
// at once with that error, touching nothing more of the SDK object (its state, its events), which
// is the parent's.
bool left_to_parent(const std::expected<util::Json, GeneralError>& step) {
  return !step && step.error().is<EndedByFork>();
}

std::uint64_t connection_generation(KavroSdk& sdk) {
  return sdk.connector().shared()->current_generation();
}

// The error of a first login step. When the step replaced the connection (it connected afresh or
// reconnected for a new nonce), whatever login was in force was on the connection it left, so a
// failure leaves nobody logged in, as a failure after the gateway accepted a step does.
GeneralError fail_first_step(KavroSdk& sdk, std::uint64_t generation_before, GeneralError error) {
  if (connection_generation(sdk) != generation_before) return fail_after_acceptance(sdk, std::move(error));
  return error;
}

// Every login attempt raises the login epoch when it starts and again when it fails, so that no
// order checked before it (or under the state it left) is sent after it.
//
// A failure of the system (no memory) thrown once a step's request has left may come after the
// gateway took the login, which the SDK object then does not know: the connection is closed, so
// that no later call goes out under it (the next login connects afresh). One thrown before any
// request left changes nothing.
Accounts with_login_epoch(KavroSdk& sdk, const std::function<Accounts()>& attempt) {
  sdk.raise_login_epoch();
  const std::uint64_t handed_over = methods::requests_handed_over();
  try {
    auto accounts = attempt();
    if (!accounts) sdk.raise_login_epoch();
    return accounts;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    sdk.raise_login_epoch();
    if (methods::requests_handed_over() != handed_over && util::is_system_failure(std::current_exception())) {
      std::lock_guard lock(sdk.connector_mutex());
      ws_disconnect(sdk.connector());
    }
    throw;
  }
}

std::expected<AccountResponse, GeneralError> read_reply(const util::Json& body) {
  auto reply = models::auth::read_account_response(body);
  if (!reply) return std::unexpected(KavroError::LoginError{});
  return std::move(*reply);
}

void store_permissions(KavroSdk& sdk, const LoginSpec& spec, const AccountResponse& reply) {
  if (!spec.reads_permissions) {
    sdk.set_permissions(std::nullopt);
    return;
  }
  models::auth::PermissionSet granted;
  if (reply.xpsazbizs) granted = models::auth::permissions_from_xpsazbizs(*reply.xpsazbizs);
  if (granted.empty()) {
    KLOG_INFO(kClientTarget, "[{}] No permissions in XPSAZBIZS, using full access", spec.name);
    sdk.set_permissions(std::nullopt);
  } else {
    KLOG_INFO(kClientTarget, "[{}] Loaded permissions from XPSAZBIZS: {}", spec.name,
              models::auth::permission_set_text(granted));
    sdk.set_permissions(std::move(granted));
  }
}

Accounts certificate_steps(KavroSdk& sdk, const LoginSpec& spec, const std::string& personal_id,
                           const std::string& secret, const std::string& cert_path,
                           const std::optional<std::string>& cert_password) {
  KLOG_INFO(kClientTarget, "[{}] personal_id={}", spec.name, personal_id);
  auto certificate = load_certificate(cert_path, cert_password.value_or(personal_id), personal_id);
  if (!certificate) return std::unexpected(std::move(certificate.error()));

  std::expected<util::Json, GeneralError> first;
  const std::uint64_t generation = connection_generation(sdk);
  {
    std::lock_guard lock(sdk.connector_mutex());
    first = spec.first_step(sdk.connector(), personal_id, secret, sdk.version());
  }
  if (left_to_parent(first)) return std::unexpected(GeneralError::ended_by_fork());
  if (!first) {
    return std::unexpected(
        fail_first_step(sdk, generation, KavroError::login_error2(first.error().display())));
  }

  const util::ReleaseAtEnd release_first(*first);
  auto first_reply = read_reply(*first);
  if (!first_reply) return std::unexpected(fail_after_acceptance(sdk, std::move(first_reply.error())));
  const util::ReleaseAtEnd release_first_accounts(first_reply->xppartys);
  send_change_pass_notice(sdk, first_reply->xpsauthn, spec.error_target);
  KLOG_INFO(kClientTarget, "{}", spec.certificate_check_line);
  if (auto checked = check_certificate(**certificate, personal_id); !checked) {
    return std::unexpected(fail_after_acceptance(sdk, std::move(checked.error())));
  }

  // Signed before the connector is taken: a signature that cannot be made sends nothing.
  auto signature = sign_base64(**certificate, personal_id);
  if (!signature) return std::unexpected(fail_after_acceptance(sdk, std::move(signature.error())));
  std::expected<util::Json, GeneralError> second;
  {
    std::lock_guard lock(sdk.connector_mutex());
    auto record = models::auth::AuthenticatePhase2::create(personal_id, personal_id, std::move(*signature),
                                                           cert_serial_text(**certificate));
    record.nonce = current_nonce(sdk.connector());
    second = methods::call(sdk.connector(), record);
  }
  if (left_to_parent(second)) return std::unexpected(GeneralError::ended_by_fork());
  if (!second) {
    send_event(sdk, SdkEvent::login_failed(), spec.error_target, "send login failed error");
    return std::unexpected(fail_after_acceptance(sdk, KavroError::login_error2(second.error().display())));
  }
  const util::ReleaseAtEnd release_second(*second);

  sdk.set_certificate(std::move(*certificate));
  sdk.store_login(std::move(first_reply->xpsauthn));
  sdk.set_clerk(models::auth::kCertificateLoginClerk);
  auto second_reply = read_reply(*second);
  if (!second_reply) return std::unexpected(fail_after_acceptance(sdk, std::move(second_reply.error())));
  const util::ReleaseAtEnd release_second_accounts(second_reply->xppartys);
  send_event(sdk, SdkEvent::logged_in(), spec.error_target, "send ws connected info error");
  store_permissions(sdk, spec, *second_reply);

  auto accounts = models::auth::accounts_from_reply(*second_reply);
  if (!accounts) return std::unexpected(fail_after_acceptance(sdk, std::move(accounts.error())));
  if (accounts->empty())
    return std::unexpected(fail_after_acceptance(sdk, KavroError::NoTradeAccountError{}));
  sdk.clear_accounts();
  sdk.store_accounts(*accounts, spec.kind);
  return std::move(*accounts);
}

Accounts dma_steps(KavroSdk& sdk, const LoginSpec& spec, const std::string& personal_id,
                   const std::string& secret) {
  std::expected<util::Json, GeneralError> step;
  const std::uint64_t generation = connection_generation(sdk);
  {
    std::lock_guard lock(sdk.connector_mutex());
    step = spec.first_step(sdk.connector(), personal_id, secret, sdk.version());
  }
  if (left_to_parent(step)) return std::unexpected(GeneralError::ended_by_fork());
  if (!step) {
    send_event(sdk, SdkEvent::login_failed(), spec.error_target, "send login failed error");
    return std::unexpected(
        fail_first_step(sdk, generation, KavroError::login_error2(step.error().display())));
  }
  const util::ReleaseAtEnd release_step(*step);
  auto reply = read_reply(*step);
  if (!reply) return std::unexpected(fail_after_acceptance(sdk, std::move(reply.error())));
  const util::ReleaseAtEnd release_accounts(reply->xppartys);

  // A DMA login signs nothing: the certificate of an earlier login must not sign its requests.
  sdk.set_certificate(nullptr);
  sdk.store_login(reply->xpsauthn);
  sdk.set_clerk(models::auth::kDmaLoginClerk);
  send_change_pass_notice(sdk, reply->xpsauthn, spec.error_target);
  send_event(sdk, SdkEvent::logged_in(), spec.error_target, "send ws connected info error");
  store_permissions(sdk, spec, *reply);

  auto accounts = models::auth::dma_accounts_from_reply(*reply);
  if (!accounts) return std::unexpected(fail_after_acceptance(sdk, std::move(accounts.error())));
  sdk.clear_accounts();
  sdk.store_accounts(*accounts, spec.kind);
  return std::move(*accounts);
}

}  // namespace

Accounts certificate_login(KavroSdk& sdk, const LoginSpec& spec, const std::string& personal_id,
                           const std::string& secret, const std::string& cert_path,
                           const std::optional<std::string>& cert_password) {
  return with_login_epoch(
      sdk, [&] { return certificate_steps(sdk, spec, personal_id, secret, cert_path, cert_password); });
}

Accounts dma_flow(KavroSdk& sdk, const LoginSpec& spec, const std::string& personal_id,
                  const std::string& secret) {
  return with_login_epoch(sdk, [&] { return dma_steps(sdk, spec, personal_id, secret); });
}

}  // namespace kavro::kavro_sdk::auth::detail

namespace kavro::kavro_sdk::auth {

namespace {

// One first login step: the request record made afresh for each try, with the try's nonce.
template <typename Record>
std::expected<util::Json, GeneralError> step(WsConnector& connector, const Record& record) {
  return first_login_step(connector, [&](const std::optional<std::string>& nonce) {
    Record attempt = record;
    if (nonce) attempt.nonce = *nonce;
    return methods::call(connector, attempt);
  });
}

}  // namespace

std::expected<util::Json, GeneralError> authenticate_password(WsConnector& connector,
                                                              const std::string& personal_id,
                                                              const std::string& password,
                                                              std::string_view version) {
  return step(connector, models::auth::AuthenticatePhase1::create(personal_id, password, version));
}

std::expected<util::Json, GeneralError> authenticate_apikey(WsConnector& connector,
                                                            const std::string& personal_id,
                                                            const std::string& api_key,
                                                            std::string_view version) {
  return step(connector, models::auth::AuthenticateApiKey::create(personal_id, api_key, version));
}

std::expected<util::Json, GeneralError> authenticate_dma(WsConnector& connector,
                                                         const std::string& personal_id,
                                                         const std::string& password,
                                                         std::string_view version) {
  return step(connector, models::auth::DMAAuthenticate::create(personal_id, password, version));
}

std::expected<util::Json, GeneralError> authenticate_apikey_dma(WsConnector& connector,
                                                                const std::string& personal_id,
                                                                const std::string& api_key,
                                                                std::string_view version) {
  return step(connector, models::auth::AuthenticateApiKeyDMA::create(personal_id, api_key, version));
}

}  // namespace kavro::kavro_sdk::auth

/*
 * Takes SDK events from a queue one at a time and decides which of them reach the forward
 * callback. The router remembers the last login outcome, because a disconnect is reported
 * differently after a login, a failed login or a logout. It also clears the shared login flag
 * before an event is forwarded, so the callback already finds the user logged out.
 */
#include "kavro/kavro_sdk/event.h"

#include "logging/log.h"
#include "logging/targets.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <thread>

namespace kavro::kavro_sdk {
namespace {

constexpr std::string_view kTarget = kKavroSdkTarget;
// Slept after each event, dropped ones too, so the loop handles at most 200 events a second.
constexpr auto kPauseAfterEvent = std::chrono::milliseconds(5);

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

}  // namespace

// The state holds the login's connection number plus one. With state 4 (connection 3), a
// disconnect of connection 3 clears it, while a late one of connection 2 leaves it. True only when
// this call did the clearing.
bool LoginFlag::clear_for_connection(std::uint64_t connection) {
  std::uint64_t current = state_.load();
  // A login stored meanwhile (a later connection's) makes the exchange fail and is looked at anew.
  while (current != kLoggedOut && current - 1 <= connection) {
    if (state_.compare_exchange_weak(current, kLoggedOut)) return true;
  }
  return false;
}

std::optional<SdkEvent> EventRouter::route(const SdkEvent& event) {
  using Kind = SdkEvent::Kind;
  switch (event.kind()) {
    case Kind::LoggedIn:
      last_ = LoginState::Normal;
      return event;
    case Kind::LoginFailed:
      last_ = LoginState::LoginFailed;
      return std::nullopt;
    case Kind::LogoutAttempt:
      last_ = LoginState::LoggedOut;
      return std::nullopt;
    case Kind::Disconnect:
      if (event.connection()) {
        logged_in_->clear_for_connection(*event.connection());
      } else {
        logged_in_->clear();
      }
      // `last_` is not reset here, so a second disconnect without a login event between gives the
      // same result.
      switch (last_) {
        case LoginState::Normal:
          return SdkEvent::disconnect();
        case LoginState::LoggedOut:
          return SdkEvent::manual_disconnect();
        case LoginState::LoginFailed:
          return SdkEvent::login_failed();
      }
      return std::nullopt;
    case Kind::Connected:
    case Kind::PongMissed:
    case Kind::ChangePass:
    case Kind::UserDefTooLong:
    case Kind::UserDefInvalid:
      return event;
    case Kind::ManualDisconnect:
    case Kind::Error:
      return std::nullopt;
    case Kind::ApiKeyChanged: {
      std::optional<std::string> session;
      {
        std::lock_guard lock(session_api_key_->mutex);
        session = session_api_key_->aupt;
      }
      // An event without an aupt counts as ours; one with an aupt does not when the session has
      // none.
      const bool concerns_us = !event.aupt() || (session && *session == *event.aupt());
      if (concerns_us) {
        KLOG_INFO(kClientTarget, "[apikey] API Key revoked ({}), forcing logout",
                  api_key_change_word(event.revoked()));
        logged_in_->clear();
        return event;
      }
      KLOG_INFO(kClientTarget,
                "[apikey] Different API Key changed ({}), revoked_aupt={}, session_aupt={}, ignoring",
                api_key_change_word(event.revoked()), debug_optional(event.aupt()), debug_optional(session));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void event_listener(EventListenerInputs inputs) {
  EventRouter router(inputs.logged_in, inputs.session_api_key);
  for (;;) {
    if (inputs.stop->load()) {
      KLOG_INFO(kTarget, "====stop event listener====");
      return;
    }
    // The lock is held for the whole receive, and a stop request is noticed only after it returns.
    auto event = [&] {
      std::lock_guard lock(inputs.events->mutex);
      return inputs.events->receiver.recv();
    }();
    if (!event) {
      KLOG_INFO(kTarget, "error: {}", "RecvError");
      return;
    }
    // Forwarding never fails visibly: an event that finds no memory is dropped (its effect on the
    // login flag, taken first, stays).
    try {
      if (auto forwarded = router.route(*event)) inputs.forward(std::move(*forwarded));
    } catch (const std::exception& e) {
      KLOG_ERROR(kTarget, "event dropped: {}", e.what());
    }
    std::this_thread::sleep_for(kPauseAfterEvent);
  }
}

}  // namespace kavro::kavro_sdk

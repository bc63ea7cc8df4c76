#include "kavro/kavro_sdk/event.h"

#include "logging/log.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <thread>

namespace kavro::kavro_sdk {
namespace {

constexpr std::string_view kTarget = "sdk_core::kavro::kavro_sdk";
constexpr std::string_view kClient = "client";
constexpr auto kPauseAfterEvent = std::chrono::milliseconds(5);

struct KindInfo {
  SdkEvent::Kind kind;
  std::string_view name;
  std::string_view code;
  std::string_view text;  // fixed display text; empty for the kinds that build theirs
};

constexpr std::array<KindInfo, 12> kKinds{{
    {SdkEvent::Kind::LoggedIn, "LoggedIn", "200", "logged in"},
    {SdkEvent::Kind::LoginFailed, "LoginFailed", "303", "login failed"},
    {SdkEvent::Kind::LogoutAttempt, "LogoutAttempt", "", "logout attempt"},
    {SdkEvent::Kind::Connected, "Connected", "100", "connected"},
    {SdkEvent::Kind::Disconnect, "Disconnect", "300", "disconnect"},
    {SdkEvent::Kind::ManualDisconnect, "ManualDisconnect", "302", "manual disconnect"},
    {SdkEvent::Kind::PongMissed, "PongMissed", "301", "pong missed"},
    {SdkEvent::Kind::Error, "Error", "500", "error"},
    {SdkEvent::Kind::ChangePass, "ChangePass", "201", ""},
    {SdkEvent::Kind::UserDefTooLong, "UserDefTooLong", "400", ""},
    {SdkEvent::Kind::UserDefInvalid, "UserDefInvalid", "401", ""},
    {SdkEvent::Kind::ApiKeyChanged, "ApiKeyChanged", "304", ""},
}};

const KindInfo& info(SdkEvent::Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

std::string_view change_word(bool revoked) {
  return revoked ? "Revoked" : "Modified";
}

}  // namespace

std::string fmt_sdk_event(const SdkEvent& event) {
  switch (event.kind()) {
    case SdkEvent::Kind::ChangePass:
      return event.text();
    case SdkEvent::Kind::UserDefTooLong:
      return "[委託單資訊] 自訂欄位長度超過10位元，您的文字[" + event.text() +
             "]，系統將進行自動截取；請檢視自訂欄位的長度。";
    case SdkEvent::Kind::UserDefInvalid:
      return "[委託單資訊] 自訂欄位包含無效字元[" + event.text() +
             "]，已清空該欄位；請使用英數字 (a-z, A-Z, 0-9)。";
    case SdkEvent::Kind::ApiKeyChanged:
      return fmt::format("API Key 異動 ({})，已強制登出", change_word(event.revoked()));
    default:
      return std::string(info(event.kind()).text);
  }
}

std::string_view event_code(const SdkEvent& event) {
  return info(event.kind()).code;
}

std::string_view event_kind_name(SdkEvent::Kind kind) {
  return info(kind).name;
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
      logged_in_->store(false);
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
      const bool concerns_us = !event.aupt() || (session && *session == *event.aupt());
      if (concerns_us) {
        KLOG_INFO(kClient, "[apikey] API Key revoked ({}), forcing logout", change_word(event.revoked()));
        logged_in_->store(false);
        return event;
      }
      KLOG_INFO(kClient,
                "[apikey] Different API Key changed ({}), revoked_aupt={}, session_aupt={}, ignoring",
                change_word(event.revoked()), debug_optional(event.aupt()), debug_optional(session));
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
    auto event = [&] {
      std::lock_guard lock(inputs.events->mutex);
      return inputs.events->receiver.recv();
    }();
    if (!event) {
      KLOG_INFO(kTarget, "error: {}", "RecvError");
      return;
    }
    if (auto forwarded = router.route(*event)) {
      try {
        inputs.forward(std::move(*forwarded));
      } catch (...) {
        // Forwarding never fails visibly: the event is dropped.
      }
    }
    std::this_thread::sleep_for(kPauseAfterEvent);
  }
}

}  // namespace kavro::kavro_sdk

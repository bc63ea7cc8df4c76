#pragma once
// SDK events: connection happenings, login outcomes and order warnings for the user's event
// callback, and the event listener thread that decides which of them reach the user and how a
// disconnect is named.
//
// Threads: events are sent from any thread on the SdkEventChannel; one listener thread per SDK
// object receives them. Locks: the receiver mutex is held by the listener while it waits; the
// session API-key mutex is a leaf, held only to copy the identity.

#include "util/channel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::kavro_sdk {

class SdkEvent {
 public:
  enum class Kind : std::uint8_t {
    LoggedIn,
    LoginFailed,
    LogoutAttempt,
    Connected,
    Disconnect,
    ManualDisconnect,
    PongMissed,
    Error,
    ChangePass,
    UserDefTooLong,
    UserDefInvalid,
    ApiKeyChanged,
  };

  static SdkEvent logged_in() { return SdkEvent(Kind::LoggedIn); }
  static SdkEvent login_failed() { return SdkEvent(Kind::LoginFailed); }
  static SdkEvent logout_attempt() { return SdkEvent(Kind::LogoutAttempt); }
  static SdkEvent connected() { return SdkEvent(Kind::Connected); }
  static SdkEvent disconnect() { return SdkEvent(Kind::Disconnect); }
  static SdkEvent manual_disconnect() { return SdkEvent(Kind::ManualDisconnect); }
  static SdkEvent pong_missed() { return SdkEvent(Kind::PongMissed); }
  static SdkEvent error() { return SdkEvent(Kind::Error); }
  // The gateway's password-change notice.
  static SdkEvent change_pass(std::string text) { return SdkEvent(Kind::ChangePass, std::move(text)); }
  // `user_def` as the user gave it, before it was cut to 10 bytes.
  static SdkEvent user_def_too_long(std::string text) {
    return SdkEvent(Kind::UserDefTooLong, std::move(text));
  }
  // The offending characters of a removed `user_def`.
  static SdkEvent user_def_invalid(std::string text) {
    return SdkEvent(Kind::UserDefInvalid, std::move(text));
  }
  static SdkEvent api_key_changed(std::optional<std::string> aupt, bool revoked) {
    SdkEvent e(Kind::ApiKeyChanged);
    e.aupt_ = std::move(aupt);
    e.revoked_ = revoked;
    return e;
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }                 // ChangePass, UserDef*
  const std::optional<std::string>& aupt() const { return aupt_; }  // ApiKeyChanged
  bool revoked() const { return revoked_; }                         // ApiKeyChanged

  bool operator==(const SdkEvent&) const = default;

 private:
  explicit SdkEvent(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::optional<std::string> aupt_;
  bool revoked_ = false;
};

// The text the user's event callback receives ("logged in", "disconnect", the warning texts ...).
std::string fmt_sdk_event(const SdkEvent& event);
// The numeric code as text ("200", "300" ...); the empty text for LogoutAttempt.
std::string_view event_code(const SdkEvent& event);
// The kind's name ("LoggedIn" ...), for diagnostics.
std::string_view event_kind_name(SdkEvent::Kind kind);

using SdkEventSender = Sender<SdkEvent>;

// The receiving end of the SdkEventChannel, behind the mutex the listener holds while it waits.
struct SdkEventReceiver {
  std::mutex mutex;
  Receiver<SdkEvent> receiver;
};

// The SDK object's session API-key identity (the `aupt` of the current login, if any).
struct SessionApiKey {
  std::mutex mutex;
  std::optional<std::string> aupt;
};

// The listener's rules, without the thread: which events reach the user and under which name.
// Remembers the last login outcome (normal, logged out, login failed) to name a disconnect.
class EventRouter {
 public:
  EventRouter(std::shared_ptr<std::atomic<bool>> logged_in, std::shared_ptr<SessionApiKey> session_api_key)
      : logged_in_(std::move(logged_in)), session_api_key_(std::move(session_api_key)) {}

  // The event to forward to the user, if any. Clears the logged-in flag on a disconnect and on an
  // API-key change that concerns the current login.
  std::optional<SdkEvent> route(const SdkEvent& event);

 private:
  enum class LoginState : std::uint8_t { Normal, LoggedOut, LoginFailed };

  std::shared_ptr<std::atomic<bool>> logged_in_;
  std::shared_ptr<SessionApiKey> session_api_key_;
  LoginState last_ = LoginState::Normal;
};

struct EventListenerInputs {
  // Hands an event to the user's callback side (a callback message of the SDK-event kind); a
  // failure there is ignored.
  std::function<void(SdkEvent)> forward;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SdkEventReceiver> events;
  std::shared_ptr<std::atomic<bool>> logged_in;
  std::shared_ptr<SessionApiKey> session_api_key;
};

// The listener thread's body. Before each wait it looks at the stop flag; it waits for the next
// event without time limit, routes it, pauses 5 ms, and ends when stopped or when every sender of
// the channel is gone.
void event_listener(EventListenerInputs inputs);

}  // namespace kavro::kavro_sdk

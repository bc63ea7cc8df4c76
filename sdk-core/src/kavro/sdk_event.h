#pragma once
// SDK events: connection happenings, login outcomes and order warnings for the user's event
// callback, as the connector, the handler and the operations send them on the SdkEventChannel.
// The listener that decides which of them reach the user is the facade's (kavro_sdk/event.h).
//
// Threads: events are values; the channel may be used from any thread.

#include "util/channel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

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
  // The end of the connection of generation `connection` (none: of no connection in particular,
  // which ends any login).
  static SdkEvent disconnect(std::optional<std::uint64_t> connection = std::nullopt) {
    SdkEvent e(Kind::Disconnect);
    e.connection_ = connection;
    return e;
  }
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
  const std::string& text() const { return text_; }                               // ChangePass, UserDef*
  const std::optional<std::string>& aupt() const { return aupt_; }                // ApiKeyChanged
  bool revoked() const { return revoked_; }                                       // ApiKeyChanged
  const std::optional<std::uint64_t>& connection() const { return connection_; }  // Disconnect

  bool operator==(const SdkEvent&) const = default;

 private:
  explicit SdkEvent(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::optional<std::string> aupt_;
  bool revoked_ = false;
  std::optional<std::uint64_t> connection_;
};

// The text the user's event callback receives ("logged in", "disconnect", the warning texts ...).
std::string fmt_sdk_event(const SdkEvent& event);
// The numeric code as text ("200", "300" ...); the empty text for LogoutAttempt.
std::string_view event_code(const SdkEvent& event);
// The kind's name ("LoggedIn" ...), for diagnostics.
std::string_view event_kind_name(SdkEvent::Kind kind);

// "Revoked" or "Modified": how the texts name an API-key change.
std::string_view api_key_change_word(bool revoked);

using SdkEventSender = Sender<SdkEvent>;

}  // namespace kavro

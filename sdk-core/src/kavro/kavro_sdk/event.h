#pragma once
// The event listener thread of the SDK object: which SDK events (kavro/sdk_event.h) reach the
// user and how a disconnect is named.
//
// Threads: events are sent from any thread on the SdkEventChannel; one listener thread per SDK
// object receives them. Locks: the receiver mutex is held by the listener while it waits; the
// session API-key mutex is a leaf, held only to copy the identity.

#include "kavro/sdk_event.h"
#include "util/channel.h"
#include "util/core_lock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::kavro_sdk {

using kavro::api_key_change_word;
using kavro::event_code;
using kavro::event_kind_name;
using kavro::fmt_sdk_event;
using kavro::SdkEvent;
using kavro::SdkEventSender;

// The receiving end of the SdkEventChannel, behind the mutex the listener holds while it waits.
struct SdkEventReceiver {
  util::CoreMutex mutex;
  Receiver<SdkEvent> receiver;
};

// The SDK object's session API-key identity (the `aupt` of the current login, if any).
struct SessionApiKey {
  util::CoreMutex mutex;
  std::optional<std::string> aupt;
};

// The SDK object's logged-in flag, tied to the connection its login was made on, so that the end
// of an earlier connection, reported late (the listener works through its events one by one),
// never undoes a later login. One atomic: 0 when nobody is logged in, else the connection
// generation of the login plus one. Any thread.
class LoginFlag {
 public:
  bool logged_in() const { return state_.load() != kLoggedOut; }
  // Logged in on the connection of generation `connection`.
  void set(std::uint64_t connection) { state_.store(connection + 1); }
  void clear() { state_.store(kLoggedOut); }
  // The connection of generation `connection` has ended: a login made on it (or on an earlier
  // one) is over; a login on a later connection stays. True when this cleared the flag.
  bool clear_for_connection(std::uint64_t connection);

 private:
  static constexpr std::uint64_t kLoggedOut = 0;
  std::atomic<std::uint64_t> state_{kLoggedOut};
};

// The listener's rules, without the thread: which events reach the user and under which name.
// Remembers the last login outcome (normal, logged out, login failed) to name a disconnect.
class EventRouter {
 public:
  EventRouter(std::shared_ptr<LoginFlag> logged_in, std::shared_ptr<SessionApiKey> session_api_key)
      : logged_in_(std::move(logged_in)), session_api_key_(std::move(session_api_key)) {}

  // The event to forward to the user, if any. Clears the logged-in flag on the disconnect of the
  // login's connection (or of an earlier one) and on an API-key change that concerns the current
  // login.
  std::optional<SdkEvent> route(const SdkEvent& event);

 private:
  enum class LoginState : std::uint8_t { Normal, LoggedOut, LoginFailed };

  std::shared_ptr<LoginFlag> logged_in_;
  std::shared_ptr<SessionApiKey> session_api_key_;
  LoginState last_ = LoginState::Normal;
};

struct EventListenerInputs {
  // Hands an event to the user's callback side (a callback message of the SDK-event kind); a
  // failure there is ignored.
  std::function<void(SdkEvent)> forward;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SdkEventReceiver> events;
  std::shared_ptr<LoginFlag> logged_in;
  std::shared_ptr<SessionApiKey> session_api_key;
};

// The listener thread's body. Before each wait it looks at the stop flag; it waits for the next
// event without time limit, routes it, pauses 5 ms, and ends when stopped or when every sender of
// the channel is gone.
void event_listener(EventListenerInputs inputs);

}  // namespace kavro::kavro_sdk

#pragma once
// The gateway connector of one SDK object: opens the WebSocket connection and starts the
// incoming-message handler thread for it, replaces the connection when a login needs a fresh
// nonce, shuts it down on logout, and holds what the method calls and the handler threads share
// (connected flag, waiting-call registry, request-id counter, nonce slot, generation, certificate).
// It also runs the nonce procedure of the first login step of every login flow, around the step's
// request that the flow gives it.
//
// There is no automatic reconnect: when the connection is lost the handler clears the connected
// flag, every method call then fails at once with ConnectionClosed, and only the next login step
// (through get_valid_nonce) connects again.
//
// Threads: every operation here runs on a caller's thread that holds the connector mutex (the SDK
// object keeps its connector behind it; a send-and-wait call keeps it for its whole wait). The
// handler thread of each connection is a std::jthread whose handle ConnectorShared keeps: the
// connector joins those finished at each connect and all of them at its end, the process's exit
// those that have finished (see the hazards). A handler never takes the connector mutex; it works
// on its own references to ConnectorShared.
// Lock order: the generation mutex may be held while the nonce-slot mutex, the registry mutex or the
// handlers mutex is taken (the handler's nonce step, retiring a connection, admitting one), never
// the other way round. The certificate mutex, the stop-sender mutex and the live-connectors mutex
// (the process's list of connectors) are leaves. All are core mutexes (util/core_lock.h): none is
// held across a caller's interrupt check, so the nonce wait and the waits for the handlers release
// theirs for it; the caller's connector mutex may be held there (it comes before them all, and no
// thread of the connector takes it). The order with the interpreter lock of a Python program is
// written once, in python/src/shared_sdk.h.
//
// Known hazards: ws_connect pauses 500 ms and a nonce wait can take 3 s, both with the connector
// mutex held, so other users of the connector wait meanwhile (an interrupt cuts both short). At the
// process's exit a handler still at work once the waits are over is detached and left to itself.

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
#include <thread>
#include <variant>
#include <vector>

#include "cert/cert.h"
#include "kavro/callback_message.h"
#include "kavro/sdk_event.h"
#include "logging/targets.h"
#include "transport/waiting_call_registry.h"
#include "transport/websocket_connection.h"
#include "util/channel.h"
#include "util/core_lock.h"
#include "util/json.h"
#include "util/process_fork.h"
#include "vocabulary/error.h"

namespace kavro {

// The call time-out the SDK gives its connector: in practice a call waits for its reply or for the
// connection to end.
inline constexpr std::chrono::nanoseconds kSdkCallTimeout = std::chrono::seconds(100'000'000);
inline constexpr std::uint64_t kDefaultPongIntervalS = 30;
inline constexpr std::int64_t kDefaultMissedPongCount = 2;

// A login nonce as the gateway pushed it in its `TAPassport` message.
struct Nonce {
  std::string text;
  std::chrono::steady_clock::time_point received_at;
  std::optional<std::uint64_t> ttl_s;  // the message's `to`
  bool operator==(const Nonce&) const = default;
};

// The states of the login nonce of the current connection.
struct NonceWaiting {  // a new connection; no TAPassport handled yet
  bool operator==(const NonceWaiting&) const = default;
};
struct NonceNotAvailable {  // a TAPassport came without a usable nonce
  bool operator==(const NonceNotAvailable&) const = default;
};
struct NonceGaveUp {  // a login step waited 3 s in vain; a later TAPassport still fills the slot
  bool operator==(const NonceGaveUp&) const = default;
};
using NonceSlot = std::variant<NonceWaiting, NonceNotAvailable, NonceGaveUp, Nonce>;

// Reads the `TAPassport` member of a system message: a Nonce (text, now, `to` when it is an
// integer of 0 or more) when `nonce` is a non-empty string, NotAvailable otherwise.
NonceSlot parse_nonce(const util::Json& passport);

// Whether `nonce` is, at `now`, too close to the end of its time to live (`to`) to log in with:
// within half the lifetime when that is under 10 s, else within 5 s. A nonce without a lifetime
// never expires.
bool nonce_about_to_expire(const Nonce& nonce, std::chrono::steady_clock::time_point now);

// What the connector shares with the handler threads of its connections.
struct ConnectorShared {
  // The process the connector was made in. In the child of a fork() it is the parent's: the
  // connector is closed there (its connection and threads are the parent's), and nothing of it is
  // waited for, locked or sent on.
  const util::ProcessMark process;

  std::atomic<bool> connected{false};
  std::atomic<std::uint32_t> request_id{0};
  // Set by a login step whose request succeeded; while set, the nonce's age is not looked at.
  std::atomic<bool> login_accepted{false};
  const std::shared_ptr<transport::WaitingCallRegistry> registry =
      std::make_shared<transport::WaitingCallRegistry>();

  util::CoreMutex generation_mutex;
  std::uint64_t generation = 0;  // guarded by generation_mutex
  // The connection opened last; only for the process's exit, which closes it without the connector.
  std::weak_ptr<transport::WebSocketConnection> current;  // guarded by generation_mutex
  // Set by the process's exit: no connection is opened any more.
  bool closed_for_exit = false;  // guarded by generation_mutex
  // The generation now (takes the generation mutex).
  std::uint64_t current_generation();

  util::CoreMutex nonce_mutex;
  util::CoreCondition nonce_changed;
  NonceSlot nonce_slot;  // guarded by nonce_mutex

  // Handler threads that have not finished yet; only for orderly teardown.
  util::CoreMutex handlers_mutex;
  util::CoreCondition handlers_changed;
  int running_handlers = 0;  // guarded by handlers_mutex

  // The handles of the handler threads started by ws_connect and not joined yet; `done` is set as
  // one's work ends. Joined by the connector (at each connect, those done; at its end, all) or by
  // the process's exit.
  struct HandlerThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<HandlerThread> handler_threads;  // guarded by handlers_mutex

  // Takes the handles out, only those whose work has ended when `finished_only`; the caller joins
  // them without the mutex.
  std::vector<HandlerThread> take_handler_threads(bool finished_only);

  // True once every handler thread started for this state has finished (at most `timeout`). The
  // connector need not exist any more.
  bool wait_handlers_finished(std::chrono::milliseconds timeout);
};

// What one connection's reply router (on its I/O thread), its handler thread and the connector
// share.
struct ConnectionMarks {
  // Set once a reply routed on this connection was a nonce rejection: the end of the connection
  // that follows is then not reported as a disconnect.
  std::atomic<bool> nonce_rejected{false};
};

// A message on a handler's stop channel.
struct HandlerStop {};
// What a connection's handler thread is given (kavro/message_handler.h).
struct HandlerInputs;

class WsConnector {
 public:
  WsConnector(std::string url, std::optional<std::uint32_t> connection_number,
              std::chrono::nanoseconds call_timeout, CallbackSender callbacks, SdkEventSender events,
              std::optional<std::uint64_t> pong_interval_s, std::optional<std::int64_t> missed_count);
  WsConnector(const WsConnector&) = delete;
  WsConnector& operator=(const WsConnector&) = delete;
  // ws_disconnect, joins every handler thread (each leaves once its connection has closed, within
  // the closing handshake's 2 s), then "dropping kavro websocket connector". A caller interrupted
  // while it waits (util/interrupt.h) cuts the current connection at once instead. In the child of
  // a fork() an inherited connector touches nothing that the parent's threads share (they may have
  // held its locks or waited on its conditions at the fork): that state is left as it is.
  ~WsConnector();

  bool connected() const { return shared_->connected.load() && !shared_->process.inherited(); }
  transport::WaitingCallRegistry& registry() const { return *shared_->registry; }
  // The current connection; replaced by every successful connect, never emptied.
  const std::shared_ptr<transport::WebSocketConnection>& connection() const { return connection_; }
  std::chrono::nanoseconds call_timeout() const { return call_timeout_; }
  const SdkEventSender& events() const { return events_; }
  const std::string& url() const { return url_; }

  // The certificate slot. Readable without the connector mutex, so that requests can be signed
  // before it is taken.
  CertificateSlot certificate() const;
  void set_certificate(CertificateSlot certificate);

  const std::shared_ptr<ConnectorShared>& shared() const { return shared_; }

 private:
  friend std::expected<void, GeneralError> ws_connect(WsConnector&);
  friend std::expected<void, GeneralError> ws_reconnect(WsConnector&);
  friend void ws_disconnect(WsConnector&);

  // The steps of ws_connect once its connection is open. admit: unless the process's exit has begun
  // (then the connection is ended: ConnectionClosed), counts its handler as running, sends the
  // Connected event, marks the connector connected and makes the connection, its marks and its
  // handler's stop channel the connector's own. start_handler: joins the handlers that have finished
  // and starts the connection's one; a thread (or memory) that the system refuses takes the
  // connection out of service and fails with "WebSocket connect failed: <the system's reason>".
  std::expected<void, GeneralError> admit(const std::shared_ptr<transport::WebSocketConnection>& connection,
                                          std::shared_ptr<ConnectionMarks> marks,
                                          Sender<HandlerStop> stop_sender);
  std::expected<void, GeneralError> start_handler(HandlerInputs inputs);
  // Closes the current connection (if any) and tells its handler to stop.
  void shut_down_current();
  // Joins the handler threads that have finished (at each connect, so that they do not pile up).
  void join_finished_handlers();

  const std::string url_;
  const std::optional<std::uint32_t> connection_number_;
  const std::chrono::nanoseconds call_timeout_;
  CallbackSender callbacks_;  // not changed after construction
  SdkEventSender events_;     // not changed after construction
  const std::uint64_t pong_interval_s_;
  const std::int64_t missed_count_;
  const std::shared_ptr<ConnectorShared> shared_ = std::make_shared<ConnectorShared>();

  mutable util::CoreMutex certificate_mutex_;
  CertificateSlot certificate_;  // guarded by certificate_mutex_

  std::shared_ptr<transport::WebSocketConnection> connection_;
  std::shared_ptr<ConnectionMarks> marks_ = std::make_shared<ConnectionMarks>();  // of connection_

  util::CoreMutex stop_mutex_;
  std::optional<Sender<HandlerStop>> stop_sender_;  // guarded by stop_mutex_
};

// The end of the process. The library's exit handler (util/process_exit.h) runs before OpenSSL's
// own clean-up: it is registered right after OpenSSL has registered that clean-up, by whichever comes
// first of the library's first use of OpenSSL, the first connection and the logger's installation,
// whatever loaded OpenSSL before. Its steps, in order:
//  1. Connections (close_connectors_for_exit, below): from its start no connection opens (also of a
//     connector made later, or when none was alive as it ran: util::exit_begun); every connection
//     closes, the calls waiting on them fail, the connections' threads end.
//  2. Calls: the OpenSSL gate closes to the program's calls. A certificate read, a signature, a
//     token request or a connect that begins later touches nothing of OpenSSL and fails with
//     ConnectionClosed (a signature refused leaves an order that step 1 keeps from going out); a
//     token request or connect under way is cut short and fails the same way; the uses under way
//     (certificate reads and signatures) are waited for.
//  3. Log writer: the logger writes the records it holds (1 s at most against a stalled disk, a
//     limit of its own), and from then on each record is written by the thread that logs it.
//  4. Upkeep: the gate closes to everything. A connection's I/O thread still running is cut, and
//     the uses under way are waited for; from then on no record is sealed into program.log (the
//     plain log files still take theirs) and nothing OpenSSL made is freed.
// The waits of steps 1, 2 and 4 share one budget of 2 s (util::ExitWait), however often the steps
// run; step 4 gets a reserve of 100 ms that the others leave over. OpenSSL's clean-up and the
// teardown of static objects follow (the library's own statics are never destroyed). A use that
// outlives the budget is still under way then: a certificate read of a PKCS#12 file whose key
// derivations take longer (at most p12::kMaxIterationCount, 10,000,000 rounds, each derivation, some
// seconds) goes on inside OpenSSL while it tears itself down; if the process then lives on (another
// library's exit handler that waits), that thread can crash it. The Python module runs steps 1 and 2
// earlier, in the interpreter's atexit stage before it finalises (util::end_calls_for_exit), with
// interruptible waits: a program's daemon threads leave their calls there and are stopped by the
// interpreter, long before OpenSSL's clean-up. A step that ran already costs next to nothing the
// second time.
//
// Step 1, close_connectors_for_exit: closes the connection of every connector of the process
// (without their connector mutexes: a call may still hold one), fails the calls waiting on them with
// ConnectionClosed, refuses every later connect with ConnectionClosed (also of a connector made
// afterwards), and waits until the handler thread of every connection has ended. Sends no event. A
// connection whose close the gateway does not answer holds this up to the closing handshake's limit
// (2 s; the connections close side by side), within the exit's budget. The waits are interruptible
// (util/interrupt.h): interrupted, every connection is cut at once (websocket_abort) and its handler
// is given a moment to end. A fork's child has no connectors of its own until it makes one: those it
// inherits are the parent's (ConnectorShared::inherited), and this step waits for none of them.
// Idempotent.
void close_connectors_for_exit();

// For tests: runs `while_held` with the process's list of live connectors locked, as a connector
// being made (or the exit closing them) holds it.
void hold_live_connectors_for_testing(const std::function<void()>& while_held);

// Stores the values; pong interval 30 and missed-pong count 2 unless given. Opens no connection.
std::unique_ptr<WsConnector> ws_connector_new(std::string url, std::optional<std::uint32_t> connection_number,
                                              std::chrono::nanoseconds call_timeout, CallbackSender callbacks,
                                              SdkEventSender events,
                                              std::optional<std::uint64_t> pong_interval_s = std::nullopt,
                                              std::optional<std::int64_t> missed_count = std::nullopt);

// Opens a connection (raising the generation, resetting the nonce slot and the login-accepted
// flag), sends the Connected event, pauses 500 ms (less when the caller is interrupted) and starts
// the connection's handler thread.
// Fails with ConnectionClosed once the process's exit has begun (util::exit_begun), before anything
// else, and so does a connector inherited by a fork's child; with EndedByFork in the child of a fork
// that the caller's check made during the connect or its pause, leaving the connection to the parent.
// A resource that the system refuses (a descriptor, memory, a thread) fails the connect with the
// system's reason in its text (transport::websocket_connect, start_handler), and the connector is
// left not connected.
std::expected<void, GeneralError> ws_connect(WsConnector& connector);
// Retires the current connection quietly (its handler belongs to an old generation from here on),
// fails every waiting call with ConnectionClosed and connects again.
std::expected<void, GeneralError> ws_reconnect(WsConnector& connector);
// Retires the current connection and shuts it down: from its return the connector is not
// connected (calls fail at once with ConnectionClosed and the next login step connects afresh),
// every waiting call has ended with ConnectionClosed, and the Disconnect event has been sent,
// unless the connection had already ended (its handler reported that) or its last login nonce was
// rejected. The connection's handler leaves when the close completes, changing nothing more.
void ws_disconnect(WsConnector& connector);

// The nonce of the current connection, waiting up to 3 s for its TAPassport message (none when it
// came without one, or not in time). An interruptible wait (util/interrupt.h): Interrupted leaves
// the nonce slot waiting; in the child of a fork that the caller's check made, ended_by_fork, the
// slot untouched.
std::expected<std::optional<Nonce>, GeneralError> wait_for_nonce(WsConnector& connector);
// Connects when not connected (or when the current connection has begun to end, which then ends
// as ws_disconnect ends it, even before its handler has learnt of its end), then the nonce;
// reconnects once when it is about to expire.
// Interrupted when the caller's waits were interrupted, ended_by_fork when its check forked.
std::expected<std::optional<Nonce>, GeneralError> get_valid_nonce(WsConnector& connector);
// The nonce text held right now, if any.
std::optional<std::string> current_nonce(WsConnector& connector);
// Sends the Disconnect event when `error` is a nonce rejection; nothing otherwise.
void send_disconnect_event(WsConnector& connector, const GeneralError& error);

// One try of a first login step with the nonce given (none: without one): the step's gateway call.
using LoginAttempt =
    std::function<std::expected<util::Json, GeneralError>(const std::optional<std::string>& nonce)>;

// The procedure of every first login step: nonce, `attempt`, one retry after a reconnect when the
// gateway rejects the nonce; the login-accepted mark on success, the Disconnect event for a final
// nonce rejection. The steps themselves (their requests) are the login flow's. Returns the reply
// body or the error.
std::expected<util::Json, GeneralError> first_login_step(WsConnector& connector, const LoginAttempt& attempt);

}  // namespace kavro

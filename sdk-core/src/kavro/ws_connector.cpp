#include "kavro/ws_connector.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kavro/message_handler.h"
#include "logging/log.h"
#include "util/core_lock.h"
#include "util/interrupt.h"
#include "util/process_exit.h"
#include "util/process_fork.h"
#include "util/spawn.h"
#include "util/system_failure.h"

namespace kavro {

namespace {

constexpr std::string_view kTarget = kWsConnectorTarget;
constexpr auto kNonceWait = std::chrono::seconds(3);
// Messages that arrive meanwhile wait in the transport channel.
constexpr auto kPauseBeforeHandler = std::chrono::milliseconds(500);
// Far beyond the transport's own limits (the closing handshake's 2 s, a write's 30 s): how long a
// handler waits for its connection's I/O thread before it lets the connection go.
constexpr auto kConnectionEndWait = std::chrono::seconds(35);
// How long a connection cut at once (websocket_abort) is given to end its threads.
constexpr auto kAbortedConnectionEndWait = std::chrono::milliseconds(200);

struct Retired {
  std::uint64_t generation;  // the retired connection's
  bool live;                 // its end had not been handled yet
};

// Takes the current connection out of the connector's service: its handler belongs to an old
// generation from here on (it changes nothing of the connector when it leaves), the connector is
// not connected, and every waiting call ends with ConnectionClosed.
// The caller holds the generation mutex.
Retired retire_connection_locked(ConnectorShared& shared) {
  const std::uint64_t retired = shared.generation++;
  const bool live = shared.connected.exchange(false);
  shared.registry->cancel_outstanding_calls();
  return {retired, live};
}

Retired retire_connection(ConnectorShared& shared) {
  std::lock_guard lock(shared.generation_mutex);
  return retire_connection_locked(shared);
}

// The shared state of every connector of the process, for its exit. Never destroyed, so that the
// exit path finds it whatever the order of static teardown.
struct LiveConnectors {
  util::CoreMutex mutex;
  std::vector<std::weak_ptr<ConnectorShared>> states;  // guarded by mutex
};

LiveConnectors& live_connectors() {
  static auto* const live = new LiveConnectors;
  return *live;
}

// A fork's child starts with no connectors: those it inherits are the parent's
// (ConnectorShared::process), and its exit waits for none of them.
void forget_live_in_child() {
  live_connectors().states.clear();
}
[[maybe_unused]] const bool g_connectors_fork_step =
    (util::hold_across_forks(util::ForkStep::Connectors,
                             util::list_fork_hooks<&live_connectors, &forget_live_in_child>()),
     true);

// A connector made once the exit has begun is closed from the start: it never connects. (The exit
// marks that it has begun before it takes the list: a connector entered after that sees it.)
void register_live(const std::shared_ptr<ConnectorShared>& shared) {
  util::set_exit_step(util::ExitStep::Connections, &close_connectors_for_exit);
  LiveConnectors& live = live_connectors();
  std::lock_guard lock(live.mutex);
  std::erase_if(live.states, [](const std::weak_ptr<ConnectorShared>& state) { return state.expired(); });
  live.states.push_back(shared);
  if (util::exit_begun()) {
    std::lock_guard closed(shared->generation_mutex);
    shared->closed_for_exit = true;
  }
}

// Waits at most `timeout` until no handler of `shared` runs (an interruptible wait).
util::WaitEnd wait_handlers_interruptibly(ConnectorShared& shared, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(shared.handlers_mutex);
  return util::wait_interruptibly(shared.handlers_changed, lock, timeout,
                                  [&] { return shared.running_handlers == 0; });
}

// Counts a handler thread out (marking its work `done` first, when given) and wakes whoever waits
// for the handlers to finish.
void count_handler_out(ConnectorShared& shared, std::atomic<bool>* done) {
  {
    // Done before the count drops, so that whoever sees no handler running finds every one done.
    std::lock_guard lock(shared.handlers_mutex);
    if (done != nullptr) done->store(true);
    --shared.running_handlers;
  }
  shared.handlers_changed.notify_all();
}

// Raises the generation for a new connection and clears what the last one's logins left: the nonce
// slot waits afresh and no login step is accepted. None once the process's exit has begun.
std::optional<std::uint64_t> start_generation(ConnectorShared& shared) {
  std::uint64_t generation;
  {
    std::lock_guard lock(shared.generation_mutex);
    if (shared.closed_for_exit) return std::nullopt;
    generation = ++shared.generation;
  }
  {
    std::lock_guard lock(shared.nonce_mutex);
    shared.nonce_slot = NonceWaiting{};
  }
  shared.login_accepted.store(false);
  return generation;
}

// Makes `connection` the one the process's exit closes and counts its handler as running from here,
// so that the exit, once it has seen this connection, also waits for the handler about to start.
// When the exit began during the connect, ends the connection instead: ConnectionClosed.
std::expected<void, GeneralError> admit_unless_exiting(
    ConnectorShared& shared, const std::shared_ptr<transport::WebSocketConnection>& connection) {
  {
    std::lock_guard lock(shared.generation_mutex);
    if (!shared.closed_for_exit) {
      shared.current = connection;
      std::lock_guard handlers(shared.handlers_mutex);
      ++shared.running_handlers;
      return {};
    }
  }
  transport::websocket_shutdown(*connection);
  (void)connection->wait_finished(kConnectionEndWait);
  return std::unexpected(GeneralError::ended_by_exit());
}

// The body of a connection's handler thread: the handler, then the end of the connection's I/O
// thread, then the count.
void run_handler(const std::shared_ptr<ConnectorShared>& shared,
                 const std::shared_ptr<std::atomic<bool>>& done, HandlerInputs inputs) {
  util::name_this_thread("kavro-handler");
  std::shared_ptr<transport::WebSocketConnection> connection = inputs.connection;
  handle_incoming_messages(std::move(inputs));
  // The handler shut the connection down as it left. Its I/O thread ends within the close
  // deadline; the last handle released after that joins it, so that the connection and its
  // TLS context are freed by threads that the connector joins, never during the process's exit.
  if (!connection->wait_finished(kConnectionEndWait) || !connection->join_finished_io())
    KLOG_WARN(kTarget, "connection I/O still running {}s after its handler ended",
              kConnectionEndWait.count());
  connection.reset();
  count_handler_out(*shared, done.get());
}

bool is_nonce_error(const GeneralError& error) {
  const KavroError* kavro = error.get_if<KavroError>();
  return kavro != nullptr && kavro->is<KavroError::NonceError>();
}

}  // namespace

NonceSlot parse_nonce(const util::Json& passport) {
  if (!passport.is_object()) return NonceNotAvailable{};
  auto text = passport.find("nonce");
  if (text == passport.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return NonceNotAvailable{};
  }
  Nonce nonce{text->get<std::string>(), std::chrono::steady_clock::now(), std::nullopt};
  if (auto to = passport.find("to"); to != passport.end() && to->is_number_integer()) {
    if (to->is_number_unsigned()) {
      nonce.ttl_s = to->get<std::uint64_t>();
    } else if (to->get<std::int64_t>() >= 0) {
      nonce.ttl_s = static_cast<std::uint64_t>(to->get<std::int64_t>());
    }
  }
  return nonce;
}

bool nonce_about_to_expire(const Nonce& nonce, std::chrono::steady_clock::time_point now) {
  if (!nonce.ttl_s) return false;
  using namespace std::chrono;
  // Compared in milliseconds with the lifetime capped far beyond any process's life, so that no
  // `to` the gateway sends can overflow the clock arithmetic.
  constexpr std::uint64_t kLongestTtlS = 1'000'000'000;  // ~31 years
  const milliseconds ttl = seconds(std::min(*nonce.ttl_s, kLongestTtlS));
  const milliseconds margin = *nonce.ttl_s < 10 ? ttl / 2 : milliseconds(seconds(5));
  return duration_cast<milliseconds>(now - nonce.received_at) + margin >= ttl;
}

WsConnector::WsConnector(std::string url, std::optional<std::uint32_t> connection_number,
                         std::chrono::nanoseconds call_timeout, CallbackSender callbacks,
                         SdkEventSender events, std::optional<std::uint64_t> pong_interval_s,
                         std::optional<std::int64_t> missed_count)
    : url_(std::move(url)),
      connection_number_(connection_number),
      call_timeout_(call_timeout),
      callbacks_(std::move(callbacks)),
      events_(std::move(events)),
      pong_interval_s_(pong_interval_s.value_or(kDefaultPongIntervalS)),
      missed_count_(missed_count.value_or(kDefaultMissedPongCount)) {
  register_live(shared_);
}

WsConnector::~WsConnector() {
  if (!shared_->process.inherited()) {
    ws_disconnect(*this);
    // Every handler has been told to stop and its connection is closing (within the closing
    // handshake's limit): wait for them, so that no thread of this connector outlives it (and
    // touches OpenSSL while the process exits). A caller interrupted meanwhile cuts the connection
    // at once.
    const util::WaitEnd end = wait_handlers_interruptibly(*shared_, kConnectionEndWait);
    if (end != util::WaitEnd::Forked) {
      if (end == util::WaitEnd::Interrupted && connection_) transport::websocket_abort(*connection_);
      for (auto& handler : shared_->take_handler_threads(false)) handler.thread.join();
      KLOG_INFO(kTarget, "dropping kavro websocket connector");
      return;
    }
  }
  // A fork's child: what the parent's threads share stays as it is, never freed (its conditions may
  // count waiters that the child does not have; its locks may be held by them). The child's copy of
  // the connection's socket was closed as the child began (transport layer).
  util::leave_to_parent(std::move(shared_), std::move(connection_), std::move(marks_),
                        std::move(stop_sender_), std::move(callbacks_), std::move(events_),
                        std::move(certificate_));
}

void WsConnector::join_finished_handlers() {
  for (auto& handler : shared_->take_handler_threads(true)) handler.thread.join();
}

CertificateSlot WsConnector::certificate() const {
  std::lock_guard lock(certificate_mutex_);
  return certificate_;
}

void WsConnector::set_certificate(CertificateSlot certificate) {
  CertificateSlot previous;  // released outside the lock
  std::lock_guard lock(certificate_mutex_);
  previous = std::exchange(certificate_, std::move(certificate));
}

std::vector<ConnectorShared::HandlerThread> ConnectorShared::take_handler_threads(bool finished_only) {
  std::vector<HandlerThread> taken;
  std::lock_guard lock(handlers_mutex);
  std::erase_if(handler_threads, [&](HandlerThread& handler) {
    if (finished_only && !handler.done->load()) return false;
    taken.push_back(std::move(handler));
    return true;
  });
  return taken;
}

std::uint64_t ConnectorShared::current_generation() {
  std::lock_guard lock(generation_mutex);
  return generation;
}

bool ConnectorShared::wait_handlers_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(handlers_mutex);
  return handlers_changed.wait_for(lock, timeout, [&] { return running_handlers == 0; });
}

void close_connectors_for_exit() {
  const util::ExitWait budget;
  std::vector<std::shared_ptr<ConnectorShared>> states;
  {
    LiveConnectors& live = live_connectors();
    std::lock_guard lock(live.mutex);
    for (const auto& state : live.states) {
      if (auto shared = state.lock()) states.push_back(std::move(shared));
    }
  }
  std::vector<std::shared_ptr<transport::WebSocketConnection>> connections;
  for (const auto& shared : states) {
    std::shared_ptr<transport::WebSocketConnection> connection;
    {
      std::lock_guard lock(shared->generation_mutex);
      shared->closed_for_exit = true;
      (void)retire_connection_locked(*shared);  // its handler leaves quietly
      connection = shared->current.lock();
    }
    if (!connection) continue;
    transport::websocket_shutdown(*connection);
    connections.push_back(std::move(connection));
  }
  // The closes run side by side, each within the closing handshake's limit, all within the exit's
  // budget. Interrupted (a Ctrl-C at the exit), every connection is cut at once and its handler gets a
  // moment to leave.
  auto left = [&] { return budget.left(); };
  bool cut = false;
  auto cut_all = [&] {
    if (cut) return;
    cut = true;
    for (const auto& connection : connections) transport::websocket_abort(*connection);
  };
  // A signal handler that forks during a wait: the child waits for none of the parent's connections.
  const auto leave_in_child = [&] { util::leave_to_parent(std::move(states), std::move(connections)); };
  for (const auto& connection : connections) {
    // Normally the connector and the handler hold it too; a last handle here must not let the I/O
    // thread run on.
    if (connection.use_count() != 1 || cut) continue;
    const util::WaitEnd end = connection->wait_finished_interruptibly(left());
    if (end == util::WaitEnd::Forked) return leave_in_child();
    if (end == util::WaitEnd::Interrupted) cut_all();
  }
  for (const auto& shared : states) {
    bool finished = false;
    if (!cut) {
      const auto end = wait_handlers_interruptibly(*shared, left());
      if (end == util::WaitEnd::Forked) return leave_in_child();
      finished = end == util::WaitEnd::Done;
      if (end == util::WaitEnd::Interrupted) cut_all();
    }
    if (cut)
      finished = shared->wait_handlers_finished(std::min<std::chrono::milliseconds>(
          kAbortedConnectionEndWait, std::chrono::ceil<std::chrono::milliseconds>(left())));
    if (!finished) KLOG_WARN(kTarget, "connection handler still running at exit");
    // Joined here, since the connector may never be dropped; one still at work is left to itself.
    for (auto& handler : shared->take_handler_threads(false)) {
      if (handler.done->load()) {
        handler.thread.join();
      } else {
        handler.thread.detach();
      }
    }
  }
}

void hold_live_connectors_for_testing(const std::function<void()>& while_held) {
  LiveConnectors& live = live_connectors();
  std::lock_guard lock(live.mutex);
  while_held();
}

std::unique_ptr<WsConnector> ws_connector_new(std::string url, std::optional<std::uint32_t> connection_number,
                                              std::chrono::nanoseconds call_timeout, CallbackSender callbacks,
                                              SdkEventSender events,
                                              std::optional<std::uint64_t> pong_interval_s,
                                              std::optional<std::int64_t> missed_count) {
  return std::make_unique<WsConnector>(std::move(url), connection_number, call_timeout, std::move(callbacks),
                                       std::move(events), pong_interval_s, missed_count);
}

std::expected<void, GeneralError> ws_connect(WsConnector& connector) {
  if (util::exit_begun() || connector.shared_->process.inherited())
    return std::unexpected(GeneralError::ended_by_exit());
  const std::optional<std::uint64_t> generation = start_generation(*connector.shared_);
  if (!generation) return std::unexpected(GeneralError::ended_by_exit());

  auto [handler_sender, handler_receiver] = make_channel<HandlerMessage>();
  auto [stop_sender, stop_receiver] = make_channel<HandlerStop>();
  auto marks = std::make_shared<ConnectionMarks>();
  auto connection =
      transport::websocket_connect(connector.url_, connector.connection_number_,
                                   make_reply_router(connector.shared_, marks, std::move(handler_sender)),
                                   connector.pong_interval_s_, connector.missed_count_);
  if (!connection) {
    // In a fork's child (a signal handler forked during the connect) what the connect made is the
    // parent's, and so may be the connector's locks.
    if (connection.error().is<EndedByFork>()) return std::unexpected(std::move(connection.error()));
    // A connect that the process's exit cut short (or refused) fails as every call the exit ends.
    std::lock_guard lock(connector.shared_->generation_mutex);
    if (connector.shared_->closed_for_exit) return std::unexpected(GeneralError::ended_by_exit());
    return std::unexpected(std::move(connection.error()));
  }
  if (auto admitted = connector.admit(*connection, marks, std::move(stop_sender)); !admitted) return admitted;

  // Cut short when the caller is interrupted: its call ends at its next wait, and the handler starts
  // at once so that the connection is served as any other. Cut short by a fork in the child: the
  // connection is the parent's, served by the parent's handler.
  if (util::sleep_interruptibly(kPauseBeforeHandler) == util::WaitEnd::Forked) {
    util::leave_to_parent(std::move(stop_receiver), std::move(handler_receiver), std::move(*connection));
    return std::unexpected(GeneralError::ended_by_fork());
  }
  KLOG_TRACE(kTarget, "Starting handle_incoming_messages");
  return connector.start_handler({
      std::move(stop_receiver),
      std::move(handler_receiver),
      connector.shared_,
      std::move(*connection),
      connector.events_,
      connector.callbacks_,
      *generation,
      connector.connection_number_,
      connector.call_timeout_,
      std::move(marks),
  });
}

std::expected<void, GeneralError> WsConnector::admit(
    const std::shared_ptr<transport::WebSocketConnection>& connection, std::shared_ptr<ConnectionMarks> marks,
    Sender<HandlerStop> stop_sender) {
  if (auto admitted = admit_unless_exiting(*shared_, connection); !admitted) return admitted;
  // From here on nothing fails: the connection is counted in, and its handler must start.
  try {
    if (!events_.send(SdkEvent::connected())) KLOG_ERROR(kTarget, "send ws connected info error");
  } catch (const std::exception& e) {
    KLOG_ERROR(kTarget, "connected event lost: {}", e.what());
  }
  {
    std::lock_guard lock(shared_->generation_mutex);  // the process's exit may have closed it meanwhile
    if (!shared_->closed_for_exit) shared_->connected.store(true);
  }
  connection_ = connection;
  marks_ = std::move(marks);
  std::optional<Sender<HandlerStop>> previous;  // closing the previous handler's stop channel
  std::lock_guard lock(stop_mutex_);
  previous = std::exchange(stop_sender_, std::move(stop_sender));
  return {};
}

std::expected<void, GeneralError> WsConnector::start_handler(HandlerInputs inputs) {
  try {
    join_finished_handlers();
  } catch (const std::exception&) {
    // No memory to take them out: they are joined at the next connect, or at the connector's end.
  }
  // What the handler's record needs is made before its thread starts, so that storing the thread's
  // handle cannot fail (a handle dropped would join the running handler). Memory or a thread that the
  // system refuses fails the connect.
  std::expected<std::jthread, std::string> thread = std::unexpected(std::string());
  std::shared_ptr<std::atomic<bool>> done;
  try {
    done = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(shared_->handlers_mutex);
      shared_->handler_threads.reserve(shared_->handler_threads.size() + 1);
    }
    thread = util::spawn_thread([shared = shared_, done, inputs = std::move(inputs)]() mutable {
      run_handler(shared, done, std::move(inputs));
    });
  } catch (const std::bad_alloc&) {
    thread = std::unexpected(util::system_failure_text(std::current_exception()).value_or("std::bad_alloc"));
  }
  if (!thread) {
    count_handler_out(*shared_, nullptr);
    KLOG_ERROR(kTarget, "{}", thread.error());
    // No handler would ever see this connection end: take it out of service here, so that the
    // connector is never left connected without one.
    retire_connection(*shared_);
    shut_down_current();
    return std::unexpected(GeneralError::websocket("WebSocket connect failed: " + thread.error()));
  }
  {
    std::lock_guard lock(shared_->handlers_mutex);
    shared_->handler_threads.push_back({std::move(*thread), std::move(done)});  // reserved above
  }
  // Also without OpenSSL (a "ws" URL): the exit must close this connection.
  util::register_exit_handler();
  return {};
}

std::expected<void, GeneralError> ws_reconnect(WsConnector& connector) {
  // Retired before it is shut down, so that its handler, seeing the close, leaves quietly.
  retire_connection(*connector.shared());
  connector.shut_down_current();
  return ws_connect(connector);
}

void ws_disconnect(WsConnector& connector) {
  // The end of the connection is handled here rather than left to its handler, which only sees it
  // once the close completes: a login straight after must find the connector not connected, and
  // the Disconnect event must come before that login's events.
  const Retired retired = retire_connection(*connector.shared());
  connector.shut_down_current();
  if (!retired.live) return;
  if (connector.marks_->nonce_rejected.load()) {
    KLOG_INFO(kTarget, "connection closed after nonce rejection, skip disconnect event");
    return;
  }
  if (!connector.events_.send(SdkEvent::disconnect(retired.generation)))
    KLOG_ERROR(kTarget, "disconnect event send error");
}

void WsConnector::shut_down_current() {
  if (connection_) transport::websocket_shutdown(*connection_);
  std::lock_guard lock(stop_mutex_);
  // The channel is unbounded, so the stop message never waits; the handler leaves at the first.
  if (stop_sender_) stop_sender_->send(HandlerStop{});
}

std::expected<std::optional<Nonce>, GeneralError> wait_for_nonce(WsConnector& connector) {
  ConnectorShared& shared = *connector.shared();
  std::unique_lock lock(shared.nonce_mutex);
  // The check runs without the slot's mutex: the connection's handler fills the slot meanwhile.
  switch (util::wait_interruptibly(shared.nonce_changed, lock, kNonceWait, [&] {
    return !std::holds_alternative<NonceWaiting>(shared.nonce_slot);
  })) {
    case util::WaitEnd::Done:
      if (const Nonce* nonce = std::get_if<Nonce>(&shared.nonce_slot)) return *nonce;
      return std::optional<Nonce>{};
    case util::WaitEnd::TimedOut:
      shared.nonce_slot = NonceGaveUp{};
      lock.unlock();
      KLOG_WARN(kTarget, "[nonce] TAPassport not received within {}s, login without nonce",
                kNonceWait.count());
      return std::optional<Nonce>{};
    case util::WaitEnd::Interrupted:
      // The slot stays waiting: the next login waits for the nonce afresh.
      return std::unexpected(GeneralError(Interrupted{}));
    case util::WaitEnd::Forked:
      // The slot, and its mutex, are the parent's.
      return std::unexpected(GeneralError::ended_by_fork());
  }
  std::unreachable();
}

std::expected<std::optional<Nonce>, GeneralError> get_valid_nonce(WsConnector& connector) {
  // A connection that the gateway has closed (or that failed) stays the connector's, connected,
  // until its handler has handled its end, which takes a wake-up of that thread: a login made
  // meanwhile, right after a call learnt of the end, would go out on it and fail. Its end is
  // handled here instead, as a disconnect does it (the Disconnect event, unless the handler has sent
  // it: then it is not connected any more), and the login connects afresh.
  if (connector.connected() && connector.connection() && transport::websocket_ending(*connector.connection()))
    ws_disconnect(connector);
  if (!connector.connected()) {
    if (auto connected = ws_connect(connector); !connected) return std::unexpected(connected.error());
  }
  auto nonce = wait_for_nonce(connector);
  if (!nonce || !*nonce) return nonce;
  if (!connector.shared()->login_accepted.load() &&
      nonce_about_to_expire(**nonce, std::chrono::steady_clock::now())) {
    KLOG_INFO(kTarget, "[nonce] token is about to expire, reconnecting for a new one");
    if (auto reconnected = ws_reconnect(connector); !reconnected) return std::unexpected(reconnected.error());
    nonce = wait_for_nonce(connector);
  }
  return nonce;
}

std::optional<std::string> current_nonce(WsConnector& connector) {
  ConnectorShared& shared = *connector.shared();
  std::lock_guard lock(shared.nonce_mutex);
  if (const Nonce* nonce = std::get_if<Nonce>(&shared.nonce_slot)) return nonce->text;
  return std::nullopt;
}

void send_disconnect_event(WsConnector& connector, const GeneralError& error) {
  if (!is_nonce_error(error)) return;
  if (!connector.events().send(SdkEvent::disconnect(connector.shared()->current_generation())))
    KLOG_ERROR(kTarget, "disconnect event send error");
}

std::expected<util::Json, GeneralError> first_login_step(WsConnector& connector,
                                                         const LoginAttempt& attempt) {
  auto nonce = get_valid_nonce(connector);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto try_with = [&](const std::optional<Nonce>& n) {
    return attempt(n ? std::optional<std::string>(n->text) : std::nullopt);
  };
  auto outcome = try_with(*nonce);
  if (!outcome && is_nonce_error(outcome.error())) {
    KLOG_WARN(kClientTarget, "[login] {}, reconnecting for a new nonce", outcome.error().display());
    if (auto reconnected = ws_reconnect(connector); !reconnected) return std::unexpected(reconnected.error());
    nonce = get_valid_nonce(connector);
    if (!nonce) return std::unexpected(std::move(nonce.error()));
    outcome = try_with(*nonce);
  }
  if (outcome) {
    connector.shared()->login_accepted.store(true);
  } else {
    send_disconnect_event(connector, outcome.error());
  }
  return outcome;
}

}  // namespace kavro

#pragma once
// The inside of a WebSocketConnection, for the transport's own sources and its tests: this header
// pulls in Asio and Beast, so nothing outside transport/ includes it.
//
// `Session` is what the connection's handle and the I/O thread see: the io_context and its strand,
// the send and shutdown entry points, the ping schedule and the hand-over to the sink.
// `StreamSession<Ws>` adds what depends on the stream: the reader, the write queue, the closing
// handshake and failing the connection. Each stream type is instantiated in a source of its own
// (websocket_plain.cpp, websocket_tls.cpp), so no file generates Beast's operations twice; the tests
// instantiate it over an in-memory stream.

#include "logging/targets.h"
#include "transport/coroutine_executor.h"
#include "transport/io_loop.h"
#include "transport/tcp_connect.h"
#include "transport/websocket_connection.h"
#include "util/core_lock.h"
#include "util/interrupt.h"
#include "util/process_fork.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kavro::transport::detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;

inline constexpr std::string_view kTarget = kWebSocketTarget;

struct ParsedUrl {
  bool tls = false;
  std::string host;         // without IPv6 brackets
  std::string port;         // decimal
  std::string host_header;  // what goes into Host:, brackets and explicit port kept
  std::string target;       // path and query, at least "/"
};

// The io_context of one connection and the strand every stream operation runs on. Shared by the
// connect (which runs it on the caller's thread) and the session it produces; it outlives both.
//
// The strand is the io_context's own executor: one thread at a time runs the io_context (the
// connect's caller, then the I/O thread), so its handlers never overlap. Not an explicit strand: a
// post to one takes two allocations, and when the second fails the handler is queued in the strand
// while the strand's turn is never scheduled, which leaves every later handler of the connection
// waiting for ever. A post to the io_context is all or nothing.
struct IoCore {
  net::io_context ioc;
  net::io_context::executor_type strand{ioc.get_executor()};
};

struct SessionConfig {
  std::optional<std::uint32_t> id;
  std::shared_ptr<TransportSink> sink;
  std::uint64_t pong_interval_s = 0;
  std::int64_t missed_count = 0;
  std::chrono::milliseconds first_ping_delay = std::chrono::seconds(2);
};

// One frame handed to the strand, and whoever waits for its write or has walked away from it.
//
// Its stage moves by compare-and-swap: Queued -> Writing when the strand starts the write, or
// Queued -> Withdrawn when the caller walks away first, so a frame is either written whole or never
// begun. `done` and `error` settle once, under the mutex, when the write has ended (or the frame
// was refused or dropped). A write not ended within the send limit, counted from `submitted`,
// fails the connection.
struct FrameWrite {
  enum Stage : std::uint8_t { Queued, Writing, Withdrawn };

  explicit FrameWrite(std::function<void(const std::string&)> on_failure = {})
      : on_failure(std::move(on_failure)) {}

  const std::chrono::steady_clock::time_point submitted = std::chrono::steady_clock::now();
  std::atomic<std::uint8_t> stage{Queued};
  util::CoreMutex mutex;
  util::CoreCondition done_cv;
  bool done = false;
  std::string error;       // empty on success
  bool abandoned = false;  // the caller has walked away: `on_failure` is not run any more
  // Run once, on the thread that completes the op (the strand, or the submitting thread when the
  // session has finished), when the write failed and the caller still waits.
  std::function<void(const std::string&)> on_failure;

  void complete(std::string failure) noexcept;
  bool finished();
  // Strand: true when the write may start (the caller has not withdrawn the frame).
  bool begin_write();
};

// The text of a write's failure, made without failing: `reason` after `prefix` when there is the
// memory for it, else a text short enough to need none.
std::string write_failure_text(std::string_view prefix, std::string_view reason = {}) noexcept;

std::string fmt_id(const std::optional<std::uint32_t>& id);
std::int64_t now_unix_seconds();
// A read error that only says the peer or the socket is gone (logged at debug level, not as a fault).
bool is_connection_end(const boost::system::error_code& ec);

class Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session();

  // Enters the connection's socket in the process's list of sockets that the child of a fork()
  // closes as it begins (transport/tcp_connect.h), under the session, until it goes (after its
  // stream). For an open connection, once.
  void enter_fork_closed_socket();

  // Queues the reader and the ping schedule on the strand and holds the io_context open until both
  // have ended; `run_io` (or the caller's own running of the io_context) must follow. False when the
  // system refused the memory: nothing is queued, or the connection has failed and `run_io` ends it.
  bool start();
  // Runs the io_context (through the I/O thread's loop, transport/io_loop.h) until the session has
  // finished. A handler that throws (no memory, a sink's exception) may have dropped what it was
  // handling, a reply among them: it fails the connection, which ends every call waiting on it.
  void run_io();
  // Makes, on the calling thread, what run_io on a thread of its own needs to begin without
  // allocating (its registration with the fork). Throws std::bad_alloc.
  void prepare_io();

  // Queues `text` for writing and returns the operation at once (failed at once when the session
  // has finished). A write that has not ended within send_timeout() of the submission fails the
  // connection ("send timed out"). `send` waits for it.
  std::shared_ptr<FrameWrite> queue_write(std::string text,
                                          std::function<void(const std::string&)> on_failure = {});
  std::expected<void, GeneralError> send(std::string_view text);

  // The send limit in force (30 s; tests change it with set_send_timeout_for_testing).
  static std::chrono::milliseconds send_timeout();

  // The caller walks away from `op`: from now on its frame is never written. A frame still queued
  // is dropped (false). A frame being written fails the connection, closing the socket under it
  // (true): the caller then waits for `op` to finish, which it does once the strand has run.
  bool withdraw(const std::shared_ptr<FrameWrite>& op);
  // withdraw, and the wait it may need. Not on the I/O thread.
  void withdraw_and_wait(const std::shared_ptr<FrameWrite>& op);

  // The posts of shutdown, abort and withdraw fall back on cut() when the system refuses them the
  // memory: the connection then fails rather than stays as it was.
  void shutdown();
  // Closes the socket at once, without a closing handshake (a close still under way included).
  void abort();
  bool wait_io_ended(std::chrono::milliseconds timeout);
  // The same as an interruptible wait (util/interrupt.h).
  util::WaitEnd wait_io_ended_interruptibly(std::chrono::nanoseconds timeout);
  // No more sends are accepted.
  bool finished();
  // The connection has begun to end: its reader has ended, or it was shut down, aborted or failed.
  // Nothing new can be done on it, though writes already queued may still be settling.
  bool ending();

  // Strand only. A ping still in flight (a socket that takes nothing) is not doubled; a failed
  // ping is ignored.
  void send_ping();
  void ping_done() { ping_in_flight_ = false; }

  const std::optional<std::uint32_t>& id() const { return id_; }

 protected:
  Session(std::shared_ptr<IoCore> core, SessionConfig config);

  // Strand only, implemented per stream.
  virtual Awaitable<void> read_loop() = 0;
  virtual void start_ping() = 0;
  virtual void enqueue_write(std::string text, std::shared_ptr<FrameWrite> op) = 0;
  virtual void fail_connection(const std::string& reason) = 0;
  // Once the io_context has run out of work (nothing of the stream can complete any more): fails
  // every write still held, a write whose handler a failed handler lost included.
  virtual void settle_writes() = 0;
  virtual void start_close() = 0;
  // Turns off the stream's timers and closes its socket: nothing more is wanted of it.
  virtual void retire_stream() = 0;
  // The descriptor of the stream's socket; -1 for a stream without one.
  virtual int native_socket() = 0;

  // Hands `message` to the sink. False when the sink is gone or refuses it, or when it threw (the
  // message is then lost: the caller fails the connection).
  bool deliver(TransportMessage message);
  void reader_ended();
  // The ping schedule's end (strand).
  void pinger_ended();
  // Strand: a coroutine of the session that never began (no memory for its frame) or that an
  // exception left: the connection fails, and the coroutine's `end` runs in its place.
  void coroutine_failed(void (Session::*end)()) noexcept;
  // The completion of a coroutine of the session, given to its spawn (websocket_session.cpp).
  class CoroutineCompletion;
  // Queues the coroutine `body` on the strand, which sets `begun` as the coroutine begins; its
  // failure runs `end` in its place, unless `done` (coroutine_failed). Throws what the spawn throws
  // (std::bad_alloc): nothing is queued then.
  void spawn_coroutine(Awaitable<void> (Session::*body)(), void (Session::*end)(), bool Session::*begun,
                       bool Session::*done);
  void maybe_finish();

  // Runs `session->*end` (strand, allocating nothing that it does not catch) as the coroutine that
  // declares it leaves, also when its frame is destroyed without reaching its end: a handler that
  // threw (no memory) drops the coroutine waiting on it, and the session must still finish.
  struct AtCoroutineEnd {
    Session* session;
    void (Session::*end)();
    ~AtCoroutineEnd() {
      try {
        (session->*end)();
      } catch (...) {
      }
    }
  };

  // The stream's socket, for cut(): noted once the session holds the stream, forgotten (strand)
  // before the socket is closed, so that cut() never reaches a descriptor that has been reused.
  void note_socket(int fd);
  void forget_socket();
  // From any thread, allocating nothing: shuts the socket down under the I/O thread (the reader
  // and any write then end with an error, which fails the connection). For a post that the system
  // refused.
  void cut() noexcept;

  // First: its entry leaves the list after the session's socket is closed.
  ForkClosedSockets fork_closed_;
  std::shared_ptr<IoCore> core_;  // destroyed after everything that uses it
  const std::optional<std::uint32_t> id_;
  std::shared_ptr<TransportSink> sink_;  // strand
  const std::chrono::seconds pong_interval_;
  const std::uint64_t pong_interval_s_;  // as given, for the log line
  const std::int64_t missed_count_;
  const std::chrono::milliseconds first_ping_delay_;

  std::atomic<std::int64_t> last_pong_s_{0};
  std::atomic<bool> stop_{false};

  // The I/O thread's loop: strand handlers tell it what they did (a write done, a message in).
  IoLoop io_loop_{core_->ioc};

  // strand
  bool ping_in_flight_ = false;
  bool broken_ = false;
  bool reader_done_ = false;
  bool pinger_done_ = false;
  // Its spawn began to run the coroutine (its completion is then the spawn's to run).
  bool reader_begun_ = false;
  bool pinger_begun_ = false;

 private:
  Awaitable<void> ping_schedule();

  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;  // guarded by state_mutex_
  net::steady_timer* ping_timer_ = nullptr;  // strand; set while the ping schedule waits

  util::CoreMutex state_mutex_;
  util::CoreCondition state_cv_;
  bool finished_ = false;  // no more sends accepted; the work guard is gone
  bool io_ended_ = false;
  int cut_socket_ = -1;  // guarded by state_mutex_
  // Made by prepare_io, taken by run_io.
  std::optional<util::RunningLoop::Prepared> prepared_loop_;

  util::RunningLoop::Post loop_post() const;
};

template <class Ws>
class StreamSession final : public Session {
 public:
  // `ws` has completed its opening handshake on `core`'s strand; `tls_context` (if any) is the
  // context its TLS layer was made with.
  StreamSession(std::shared_ptr<IoCore> core, SessionConfig config, std::unique_ptr<Ws> ws,
                std::shared_ptr<void> tls_context = {});
  // A TLS stream and its context are freed as a use of OpenSSL (util/process_exit.h): once the
  // process's exit has closed OpenSSL they stay as they are.
  ~StreamSession() override;

  Ws& stream() { return *ws_; }

 private:
  struct QueuedWrite {
    std::string text;
    std::shared_ptr<FrameWrite> op;
  };

  Awaitable<void> read_loop() override;
  void start_ping() override;
  void enqueue_write(std::string text, std::shared_ptr<FrameWrite> op) override;
  void start_next_write();
  void on_write(boost::system::error_code ec);
  // The deadline of the write in flight: its frame's submission plus the send limit.
  void arm_write_deadline(const FrameWrite& op);
  void on_write_deadline(boost::system::error_code ec);
  void fail_connection(const std::string& reason) override;
  void settle_writes() override;
  void start_close() override;
  void retire_stream() override;
  int native_socket() override;

  std::shared_ptr<void> tls_context_;  // before ws_: outlives the stream
  std::unique_ptr<Ws> ws_;             // strand
  std::deque<QueuedWrite> writes_;     // strand
  bool write_in_flight_ = false;       // strand
  net::steady_timer write_deadline_;   // strand; armed while a write is in flight
  net::steady_timer close_deadline_;   // strand; armed once the closing handshake has begun
  bool write_timed_out_ = false;       // strand
  bool close_started_ = false;         // strand
};

// The opening handshake of one connection attempt and, when it succeeds, the session over it.
struct Redirect {
  std::string location;
  std::string answer;  // "HTTP error: 302 Found", the error if this redirect is one too many
};
// The session, a redirect, or the text of what failed.
using Attempt = std::variant<std::shared_ptr<Session>, Redirect, std::string>;

struct Opening {
  std::shared_ptr<IoCore> core;
  SessionConfig config;
  // Enters the attempts' sockets in the list a fork's child closes; outlives the io_context.
  const ForkClosedSockets& sockets;
};

Awaitable<Attempt> open_plain(Opening& opening, const ParsedUrl& url,
                              const tcp::resolver::results_type& addresses);
Awaitable<Attempt> open_tls(Opening& opening, const ParsedUrl& url,
                            const tcp::resolver::results_type& addresses);

}  // namespace kavro::transport::detail

#include "transport/websocket_session.h"

#include "logging/log.h"
#include "transport/tcp_connect.h"
#include "transport/websocket_connection.h"
#include "util/process_exit.h"
#include "util/process_fork.h"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace kavro::transport::detail {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kSendTimeout = 30s;
// The send time-out in force; only tests change it.
std::atomic<std::chrono::milliseconds::rep> g_send_timeout_ms{kSendTimeout.count()};
// Keeps `now + interval` far inside the clock's range whatever the caller asks for (~31 years).
constexpr std::uint64_t kMaxPongIntervalS = 1'000'000'000;

GeneralError ws_error(std::string message) {
  return GeneralError::websocket(std::move(message));
}

}  // namespace

Session::~Session() = default;

void Session::enter_fork_closed_socket() {
  fork_closed_.enter(native_socket());
}

void FrameWrite::complete(std::string failure) noexcept {
  std::function<void(const std::string&)> report;
  {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    error = std::move(failure);
    if (!error.empty() && !abandoned) report = std::move(on_failure);
  }
  done_cv.notify_all();
  // `error` no longer changes once `done` is set. A report that finds no memory ends nobody's wait
  // early: a write fails only with its connection, whose end ends the call too.
  try {
    if (report) report(error);
  } catch (const std::exception&) {
  }
}

bool FrameWrite::finished() {
  std::lock_guard lock(mutex);
  return done;
}

bool FrameWrite::begin_write() {
  std::uint8_t expected = Queued;
  return stage.compare_exchange_strong(expected, Writing, std::memory_order_acq_rel);
}

std::string write_failure_text(std::string_view prefix, std::string_view reason) noexcept {
  try {
    std::string text(prefix);
    text += reason;
    return text;
  } catch (const std::exception&) {
    return std::string("no memory");  // within the string's own room: allocates nothing
  }
}

std::string fmt_id(const std::optional<std::uint32_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_connection_end(const boost::system::error_code& ec) {
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted || ec == net::error::operation_aborted ||
         ec == net::error::bad_descriptor || ec == net::ssl::error::stream_truncated;
}

Session::Session(std::shared_ptr<IoCore> core, SessionConfig config)
    : core_(std::move(core)),
      id_(config.id),
      sink_(std::move(config.sink)),
      pong_interval_(
          std::chrono::seconds(std::clamp<std::uint64_t>(config.pong_interval_s, 1, kMaxPongIntervalS))),
      pong_interval_s_(config.pong_interval_s),
      missed_count_(config.missed_count),
      first_ping_delay_(config.first_ping_delay) {}

// A coroutine's end, when the coroutine failed (no memory for its frame, or an exception left it):
// the connection fails and `end` runs in the coroutine's place. The spawn runs it on the strand, or
// drops it uncalled when the step that would run it finds no memory in turn (the spawn's own post,
// after a frame that it could not make): then it runs as the spawn destroys it, on the strand
// still. Nothing runs for a completion dropped before its spawn began (a spawn that could not be
// queued) or for a coroutine that ended.
class Session::CoroutineCompletion {
 public:
  CoroutineCompletion(std::shared_ptr<Session> self, void (Session::*end)(), bool Session::*begun,
                      bool Session::*done)
      : self_(std::move(self)), end_(end), begun_(begun), done_(done) {}
  CoroutineCompletion(CoroutineCompletion&& other) noexcept = default;
  CoroutineCompletion& operator=(CoroutineCompletion&&) = delete;
  ~CoroutineCompletion() {
    if (self_ && (*self_).*begun_ && !((*self_).*done_)) self_->coroutine_failed(end_);
  }

  void operator()(const std::exception_ptr& failure) {
    const std::shared_ptr<Session> self = std::move(self_);
    if (failure && !((*self).*done_)) self->coroutine_failed(end_);
  }

 private:
  std::shared_ptr<Session> self_;  // empty once run, or moved from
  void (Session::*end_)();
  bool Session::*begun_;
  bool Session::*done_;
};

void Session::spawn_coroutine(Awaitable<void> (Session::*body)(), void (Session::*end)(),
                              bool Session::*begun, bool Session::*done) {
  net::co_spawn(
      core_->strand,
      [self = shared_from_this(), body, begun] {
        (*self).*begun = true;
        return ((*self).*body)();
      },
      CoroutineCompletion(shared_from_this(), end, begun, done));
}

bool Session::start() {
  last_pong_s_.store(now_unix_seconds(), std::memory_order_relaxed);
  // The coroutines hold the session: the io_context may outlive every other handle on it. The
  // reader first: until it is queued nothing of the session runs, and a failure leaves it to go
  // with its last handle.
  try {
    spawn_coroutine(&Session::read_loop, &Session::reader_ended, &Session::reader_begun_,
                    &Session::reader_done_);
  } catch (const std::exception&) {
    return false;
  }
  {
    std::lock_guard lock(state_mutex_);
    work_.emplace(net::make_work_guard(core_->ioc));
  }
  try {
    spawn_coroutine(&Session::ping_schedule, &Session::pinger_ended, &Session::pinger_begun_,
                    &Session::pinger_done_);
  } catch (const std::exception&) {
    // The reader is queued and must end: the connection fails at once (no thread runs the
    // io_context yet, so this thread has the strand), and the caller runs it to its end.
    pinger_done_ = true;
    stop_.store(true, std::memory_order_relaxed);
    fail_connection("no memory");
    return false;
  }
  return true;
}

util::RunningLoop::Post Session::loop_post() const {
  return [core = core_](void (*park)()) { net::post(core->ioc, park); };
}

void Session::prepare_io() {
  prepared_loop_.emplace(loop_post());
}

void Session::run_io() {
  // The fork parks this thread between two handlers (util/process_fork.h). The I/O thread's
  // registration was made by the thread that started it: it begins without allocating.
  std::optional<util::RunningLoop> running;
  if (prepared_loop_) {
    util::RunningLoop::Prepared prepared = std::move(*prepared_loop_);
    prepared_loop_.reset();
    running.emplace(std::move(prepared));
  } else {
    running.emplace(loop_post());
  }
  bool failed = false;
  for (;;) {
    try {
      // Between two handlers: this thread has the strand.
      if (std::exchange(failed, false)) fail_connection("an I/O handler failed");
      io_loop_.run();
      break;
    } catch (const std::exception& e) {
      // A handler threw (no memory, a sink's exception) and may have dropped what it handled (a
      // reply, a write's end): no call may wait for it, so the connection fails. Its log line may
      // find no memory either: that failure ends nothing but the line.
      failed = true;
      try {
        KLOG_ERROR(kTarget, "I/O thread handler of connection {} failed: {}", fmt_id(id_), e.what());
      } catch (...) {
      }
    } catch (...) {
      failed = true;
      try {
        KLOG_ERROR(kTarget, "I/O thread handler of connection {} failed", fmt_id(id_));
      } catch (...) {
      }
    }
  }
  settle_writes();
  {
    std::lock_guard lock(state_mutex_);
    io_ended_ = true;
  }
  state_cv_.notify_all();
}

std::shared_ptr<FrameWrite> Session::queue_write(std::string text,
                                                 std::function<void(const std::string&)> on_failure) {
  auto op = std::make_shared<FrameWrite>(std::move(on_failure));
  {
    std::lock_guard lock(state_mutex_);
    if (!finished_) {
      net::post(core_->strand, [self = shared_from_this(), op, message = std::move(text),
                                handover = io_loop_.handover()]() mutable {
        self->io_loop_.handed_over(handover);
        self->enqueue_write(std::move(message), op);
      });
      return op;
    }
  }
  // Outside the state mutex: the failure report takes the caller's own locks.
  op->complete("trying to work with closed connection");
  return op;
}

bool Session::finished() {
  std::lock_guard lock(state_mutex_);
  return finished_;
}

bool Session::ending() {
  return stop_.load(std::memory_order_relaxed) || finished();
}

std::chrono::milliseconds Session::send_timeout() {
  return std::chrono::milliseconds(g_send_timeout_ms.load(std::memory_order_relaxed));
}

std::expected<void, GeneralError> Session::send(std::string_view text) {
  if (finished()) return std::unexpected(ws_error("WebSocket error: trying to work with closed connection"));
  auto op = queue_write(std::string(text));
  // The strand ends the write within the send limit (the write's deadline fails the connection),
  // so this wait is bounded.
  std::unique_lock lock(op->mutex);
  op->done_cv.wait(lock, [&] { return op->done; });
  if (!op->error.empty()) return std::unexpected(ws_error("WebSocket send failed: " + op->error));
  return {};
}

bool Session::withdraw(const std::shared_ptr<FrameWrite>& op) {
  {
    std::lock_guard lock(op->mutex);
    if (op->done) return false;
    op->abandoned = true;
  }
  std::uint8_t expected = FrameWrite::Queued;
  if (op->stage.compare_exchange_strong(expected, FrameWrite::Withdrawn, std::memory_order_acq_rel))
    return false;
  // A finished session has closed its socket: the write ends on its own, or the end of the I/O
  // thread's loop settles it.
  if (finished()) return true;
  // Part of the frame may be out already: closing the socket is the only way to stop the rest.
  // If the write ends before this runs, there is nothing left to stop and the connection stays.
  try {
    net::post(core_->strand, [self = shared_from_this(), op] {
      if (!op->finished()) self->fail_connection("a call ended before its request was written");
    });
  } catch (const std::exception&) {
    cut();
  }
  return true;
}

void Session::withdraw_and_wait(const std::shared_ptr<FrameWrite>& op) {
  if (!withdraw(op)) return;
  // The strand is still served: the write in flight keeps the io_context running, and the closed
  // socket ends that write.
  std::unique_lock lock(op->mutex);
  op->done_cv.wait(lock, [&] { return op->done; });
}

void Session::shutdown() {
  KLOG_TRACE(kTarget, "Shutting down WebSocket connection for SDK {}", fmt_id(id_));
  stop_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(state_mutex_);
    if (finished_) return;
    try {
      net::post(core_->strand, [self = shared_from_this()] {
        self->start_close();
        // The ping schedule ends now rather than at its next turn.
        if (self->ping_timer_) self->ping_timer_->cancel();
      });
      return;
    } catch (const std::exception&) {
    }
  }
  cut();
}

void Session::abort() {
  stop_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(state_mutex_);
    if (finished_) return;
    try {
      net::post(core_->strand, [self = shared_from_this()] {
        self->fail_connection("connection aborted");
        if (self->ping_timer_) self->ping_timer_->cancel();
      });
      return;
    } catch (const std::exception&) {
    }
  }
  cut();
}

void Session::note_socket(int fd) {
  std::lock_guard lock(state_mutex_);
  cut_socket_ = fd;
}

void Session::forget_socket() {
  std::lock_guard lock(state_mutex_);
  cut_socket_ = -1;
}

void Session::cut() noexcept {
  std::lock_guard lock(state_mutex_);
  if (cut_socket_ >= 0) ::shutdown(cut_socket_, SHUT_RDWR);
}

bool Session::wait_io_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mutex_);
  return state_cv_.wait_for(lock, timeout, [&] { return io_ended_; });
}

util::WaitEnd Session::wait_io_ended_interruptibly(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(state_mutex_);
  return util::wait_interruptibly(state_cv_, lock, timeout, [&] { return io_ended_; });
}

Awaitable<void> Session::ping_schedule() {
  KLOG_INFO(kTarget, "====start ping pong schedule with pong_inteval={}, and {} ====", pong_interval_s_,
            missed_count_);
  net::steady_timer timer(core_->strand);
  ping_timer_ = &timer;
  const AtCoroutineEnd ended{this, &Session::pinger_ended};
  constexpr auto kTuple = net::as_tuple(kUseAwaitable);
  try {
    timer.expires_after(first_ping_delay_);
    co_await timer.async_wait(kTuple);
    std::int64_t missed = 0;
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) {
        KLOG_INFO(kTarget, "====stop ping pong schedule====");
        break;
      }
      send_ping();
      const std::int64_t sent_s = now_unix_seconds();
      timer.expires_after(pong_interval_);
      auto [ec] = co_await timer.async_wait(kTuple);
      if (ec == net::error::operation_aborted) continue;  // woken by shutdown
      if (last_pong_s_.load(std::memory_order_relaxed) >= sent_s) {
        missed = 0;
        continue;
      }
      if (!deliver(PongMissed{}))
        KLOG_WARN(kTarget, "Couldn't send message to transport loop telling it pong missed");
      ++missed;
      if (missed_count_ > 0 && missed >= missed_count_) {
        KLOG_WARN(kTarget, "decide to be disconnect");
        if (!deliver(Shutdown{}))
          KLOG_WARN(kTarget, "Couldn't send message to transport loop telling it to shut down");
        break;
      }
    }
  } catch (const std::exception& e) {
    // No memory for a ping or the timer's wait: a connection without its heartbeat would never be
    // found dead, so it fails.
    KLOG_ERROR(kTarget, "Ping schedule of connection {} failed: {}", fmt_id(id_), e.what());
    fail_connection("the ping schedule failed");
  }
}

void Session::coroutine_failed(void (Session::*end)()) noexcept {
  try {
    fail_connection("no memory");
  } catch (const std::exception&) {
  }
  try {
    (this->*end)();
  } catch (const std::exception&) {
  }
}

void Session::pinger_ended() {
  ping_timer_ = nullptr;  // before the timer goes
  pinger_done_ = true;
  maybe_finish();
}

void Session::send_ping() {
  if (ping_in_flight_ || broken_) return;
  ping_in_flight_ = true;
  start_ping();
}

bool Session::deliver(TransportMessage message) {
  if (!sink_) return false;
  try {
    return sink_->deliver(std::move(message));
  } catch (const std::exception& e) {
    // The message is lost, a reply perhaps: no call may wait for it.
    KLOG_ERROR(kTarget, "Transport sink of connection {} failed: {}", fmt_id(id_), e.what());
    fail_connection("a message was lost");
    return false;
  }
}

void Session::reader_ended() {
  // Nothing more comes in: the ping schedule ends now, so that the session finishes (and the sink
  // learns it at closed()) also when the shutdown message below cannot be handed over.
  stop_.store(true, std::memory_order_relaxed);
  if (ping_timer_) ping_timer_->cancel();
  KLOG_INFO(kTarget, "Sending shutdown message to message handling loop");
  if (!deliver(Shutdown{}))
    KLOG_WARN(kTarget, "Couldn't send message to transport loop telling it to shut down");
  KLOG_TRACE(kTarget, "Quit loop msg dispatching loop");
  reader_done_ = true;
  maybe_finish();
}

void Session::maybe_finish() {
  if (!reader_done_ || !pinger_done_ || !sink_) return;
  // Nothing more is wanted of the stream. Its close-handshake timer may still be armed (a close
  // that failed under a reset) and would hold the I/O thread for its whole 30 s: turn it off, and
  // close the socket so that a write still waiting on a silent peer ends too.
  broken_ = true;
  retire_stream();
  auto sink = std::move(sink_);
  try {
    sink->closed();
  } catch (const std::exception& e) {
    KLOG_ERROR(kTarget, "Transport sink failed: {}", e.what());
  }
  sink.reset();
  std::lock_guard lock(state_mutex_);
  finished_ = true;
  work_.reset();  // run() returns once the last write and close have settled
}

}  // namespace kavro::transport::detail

namespace kavro::transport {

void set_send_timeout_for_testing(std::chrono::milliseconds timeout) {
  detail::g_send_timeout_ms.store(timeout.count() > 0 ? timeout.count() : detail::kSendTimeout.count());
}

}  // namespace kavro::transport

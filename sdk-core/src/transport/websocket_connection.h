#pragma once
// One live WebSocket connection to the gateway (TLS for "wss", plain TCP for "ws").
//
// Threads: the connect runs on the caller's thread. Once open, one I/O thread per connection runs
// the connection's io_context; every operation on the stream (the reader, the ping schedule,
// writes, the closing handshake) runs there, on one strand. `websocket_send`, `websocket_queue` and
// `websocket_shutdown` post to that strand; a send waits until its write has completed or failed,
// a queued frame is not waited for (its caller waits for the answer instead).
//
// What the connection produces goes to a TransportSink, called on the I/O thread only, one message
// at a time, in arrival order. The connection knows nothing of the message envelope: it moves
// texts.
//
// Lock order: the session's state mutex is a leaf (no other lock is taken under it, no sink runs
// under it).
//
// Known hazards: the I/O thread is detached when the last handle goes before it has finished; it ends once
// the reader and the ping schedule have both ended, which needs either the peer to end the
// connection or `websocket_shutdown`. A sink that blocks stalls the socket.

#include "util/channel.h"
#include "util/interrupt.h"
#include "util/process_fork.h"
#include "vocabulary/error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace kavro::transport {

// One message from the gateway; a binary message arrives here as text, every ill-formed UTF-8
// sequence replaced by U+FFFD.
struct Text {
  std::string text;
};
// One ping interval passed with nothing received from the gateway.
struct PongMissed {};
// The connection is gone or judged dead. Every way the reader ends hands this on.
struct Shutdown {};

using TransportMessage = std::variant<Text, PongMissed, Shutdown>;

// Receives what a connection's reader and ping schedule produce. Both calls run on the
// connection's I/O thread; `deliver` must not block (it holds up the socket).
class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // False when the receiving side is gone; the reader then leaves.
  virtual bool deliver(TransportMessage message) = 0;
  // Called once, after the last `deliver`, when neither the reader nor the ping schedule will
  // deliver anything more (also when the connect fails).
  virtual void closed() {}
};

// A sink that forwards into a channel. Its sender is released at `closed()`, so the receiver sees
// the channel disconnected once both the reader and the ping schedule have ended.
std::shared_ptr<TransportSink> channel_sink(Sender<TransportMessage> sender);

namespace detail {
class Session;
struct FrameWrite;
}  // namespace detail

class WebSocketConnection;

// A frame handed to a connection by `websocket_queue`, whose write nobody waits for. Whoever queued
// it says what happens to it once the exchange it belongs to has ended.
class QueuedFrame {
 public:
  QueuedFrame() = default;

  // From now on the frame is never written. A frame still queued is dropped; a frame being
  // written fails the connection (its socket is closed, so the rest of the frame never goes out)
  // and this returns once that write has ended. A frame already written is left alone.
  void withdraw();
  // Drops the frame if its write has not begun (true: it never goes out); a write under way is left
  // to finish. For an exchange that ended with the peer's answer, which shows the frame arrived, and
  // for one its caller gave up on without breaking the connection.
  bool drop_if_unsent();
  // True when the whole frame was handed to the socket (its write began and ended without error),
  // so the peer may have it whether or not an answer came. A frame never begun, withdrawn before
  // its write, or whose write failed part way (the peer never has it whole) is not written. Exact
  // once the frame is settled (withdraw has returned).
  bool written() const;
  // Fails the connection the frame was handed to (as websocket_abort does), for a caller that can
  // no longer tell what became of it. Allocates nothing when the system has no memory to spare.
  void fail_connection() const;

 private:
  friend std::expected<QueuedFrame, GeneralError> websocket_queue(WebSocketConnection&, std::string,
                                                                  std::function<void(GeneralError)>);
  QueuedFrame(std::shared_ptr<detail::Session> session, std::shared_ptr<detail::FrameWrite> op);

  std::shared_ptr<detail::Session> session_;
  std::shared_ptr<detail::FrameWrite> op_;
};

class WebSocketConnection {
 public:
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;
  // Logs "dropping websocket connection"; joins the I/O thread when it has finished
  // (wait_finished), else detaches it. Does not shut down. In the child of a fork() it leaves the
  // parent's I/O thread and session as they are.
  ~WebSocketConnection();

  std::optional<std::uint32_t> id() const { return id_; }

  // True once the I/O thread has finished (reader and ping schedule ended, writes settled).
  // Waits at most `timeout`. For orderly teardown in tests.
  bool wait_finished(std::chrono::milliseconds timeout) const;
  // The same as an interruptible wait (util/interrupt.h).
  util::WaitEnd wait_finished_interruptibly(std::chrono::nanoseconds timeout) const;
  // Joins the I/O thread once it has finished, so that it is not left unjoined while the connection
  // itself lives on (a connector keeps its last one). True when it is joined. For the one thread
  // that lets the connection go (its handler).
  bool join_finished_io();

 private:
  friend std::expected<std::shared_ptr<WebSocketConnection>, GeneralError> websocket_connect(
      std::string_view, std::optional<std::uint32_t>, std::shared_ptr<TransportSink>, std::uint64_t,
      std::int64_t);
  friend std::expected<void, GeneralError> websocket_send(WebSocketConnection&, std::string_view);
  friend std::expected<QueuedFrame, GeneralError> websocket_queue(WebSocketConnection&, std::string,
                                                                  std::function<void(GeneralError)>);
  friend void websocket_shutdown(WebSocketConnection&);
  friend void websocket_abort(WebSocketConnection&);
  friend bool websocket_ending(WebSocketConnection&);

  WebSocketConnection(std::optional<std::uint32_t> id, std::shared_ptr<detail::Session> session);

  std::optional<std::uint32_t> id_;
  std::shared_ptr<detail::Session> session_;
  std::jthread io_thread_;
  const util::ProcessMark process_;
};

// Opens the WebSocket on `url` ("ws" or "wss"; HTTP redirects of the opening handshake are
// followed up to 254 times, never from "wss" to "ws"), then starts the reader and the ping
// schedule: a ping every `pong_interval_s` seconds (0 counts as 1), `PongMissed` after each silent
// interval and `Shutdown` after `missed_count` silent intervals in a row (0 or less: never).
// The TCP connect and the TLS and WebSocket handshakes each have a 30 s deadline. On failure no
// thread is started, the sink's `closed()` has run, and the error's text says what failed. A
// resource that the system refuses (a descriptor, memory, the I/O thread) fails the connect with the
// system's reason: "WebSocket connect failed: Too many open files", "IO error: Too many open files"
// (the socket), "WebSocket connect failed: failed to spawn thread: Resource temporarily unavailable".
// In the child of a fork that the caller's check made during the connect (util/interrupt.h) it fails
// with EndedByFork, and what it had made, the sink included, is left to the parent untouched.
std::expected<std::shared_ptr<WebSocketConnection>, GeneralError> websocket_connect(
    std::string_view url, std::optional<std::uint32_t> id, std::shared_ptr<TransportSink> sink,
    std::uint64_t pong_interval_s, std::int64_t missed_count);

// The same with a channel sink.
std::expected<std::shared_ptr<WebSocketConnection>, GeneralError> websocket_connect(
    std::string_view url, std::optional<std::uint32_t> id, Sender<TransportMessage> sender,
    std::uint64_t pong_interval_s, std::int64_t missed_count);

// Sends `text` as one text message and returns once it is written. A write that fails or does not
// complete within 30 s fails the connection (the socket is closed, the reader hands on
// `Shutdown`), so the bytes of a send reported failed never go out later.
std::expected<void, GeneralError> websocket_send(WebSocketConnection& connection, std::string_view text);

// Queues `text` as one text message and returns at once, without waiting for the write: the
// caller goes on to wait for the answer, and settles the frame with QueuedFrame::withdraw (or
// drop_if_unsent) when its exchange has ended. A write that fails, or has not ended within 30 s of
// this call, fails the connection, as for `websocket_send`, and runs `on_failure` with the
// error ("WebSocket send failed: send timed out" for the time limit) on the I/O thread, unless the
// frame was withdrawn first. Fails at once when the connection has finished.
std::expected<QueuedFrame, GeneralError> websocket_queue(WebSocketConnection& connection, std::string text,
                                                         std::function<void(GeneralError)> on_failure);

// For tests: the time a send or a queued frame may take before it fails the connection (30 s; 0
// restores that). Read when a write begins.
void set_send_timeout_for_testing(std::chrono::milliseconds timeout);

// Starts the closing handshake (a close frame without status code) and tells the ping schedule to
// stop at its next turn. Returns at once; failures are only logged. Idempotent. A handshake that has
// not ended within 2 s (a gateway that never answers the close) ends with the socket closed.
void websocket_shutdown(WebSocketConnection& connection);

// Ends the connection at once: its socket is closed without a closing handshake (one under way is
// cut short), for an owner that can no longer wait for it. Returns at once. Idempotent.
void websocket_abort(WebSocketConnection& connection);

// True once the connection has begun to end: the peer closed it or it failed (its reader has ended),
// or it was shut down or aborted. Its owner may not have learnt of it yet (its sink gets `Shutdown`
// on the reader's end), but no new exchange can begin on it.
bool websocket_ending(WebSocketConnection& connection);

}  // namespace kavro::transport

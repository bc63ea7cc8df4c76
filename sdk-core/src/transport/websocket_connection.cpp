#include "transport/websocket_connection.h"

#include "logging/log.h"
#include "transport/name_lookup.h"
#include "transport/tcp_connect.h"
#include "transport/websocket_session.h"
#include "util/interrupt.h"
#include "util/process_exit.h"
#include "util/process_fork.h"
#include "util/spawn.h"
#include "util/system_failure.h"
#include "util/url.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

namespace kavro::transport {

using detail::kTarget;
using detail::ParsedUrl;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int kMaxRedirects = 254;

GeneralError ws_error(std::string message) {
  return GeneralError::websocket(std::move(message));
}

constexpr std::string_view kConnectFailed = "WebSocket connect failed: ";

// The text of a connect that `failure` ended: the system's reason when the system refused it a
// resource (the io_context's reactor, a socket, memory: "WebSocket connect failed: Too many open
// files"), else `otherwise`.
std::string connect_failure_text(const std::exception_ptr& failure, std::string_view otherwise) {
  if (auto text = util::system_failure_text(failure)) return std::string(kConnectFailed) + *text;
  return std::string(kConnectFailed) + std::string(otherwise);
}

// ---------------------------------------------------------------------------------------------
// URLs

// The gateway URL and every redirect location go through the one URL parser the SDK object
// checks its URL with, so that a URL it accepts is one this connection can open.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  auto parsed = util::parse_url(text);
  if (!parsed) return std::unexpected("URL error: " + parsed.error());
  ParsedUrl url;
  if (parsed->scheme == "wss") {
    url.tls = true;
  } else if (parsed->scheme != "ws") {
    return std::unexpected(std::string("URL error: URL scheme not supported"));
  }
  if (!parsed->host || parsed->host->empty()) return std::unexpected(std::string("URL error: empty host"));
  url.host = parsed->bare_host();
  url.port = std::to_string(*parsed->port_or_default());
  url.host_header = *parsed->host;
  if (parsed->port) url.host_header += ":" + url.port;
  url.target = parsed->target();
  for (char c : url.target) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return std::unexpected("URL error: invalid character in the path");
  }
  return url;
}

// ---------------------------------------------------------------------------------------------
// Sinks

class ChannelSink final : public TransportSink {
 public:
  explicit ChannelSink(Sender<TransportMessage> sender) : sender_(std::move(sender)) {}
  bool deliver(TransportMessage message) override { return sender_.send(std::move(message)); }
  void closed() override { sender_ = Sender<TransportMessage>{}; }

 private:
  Sender<TransportMessage> sender_;
};

}  // namespace

std::shared_ptr<TransportSink> channel_sink(Sender<TransportMessage> sender) {
  return std::make_shared<ChannelSink>(std::move(sender));
}

namespace {

// A connect that did not open: the text of what failed. Whether the process's exit refused it or
// cut it short is exit_begun()'s to say, not the text's (websocket_connect).
using Opened = std::expected<std::shared_ptr<detail::Session>, std::string>;

// Looks up, connects and follows redirects on the caller's thread (it alone runs the io_context,
// and waits with it while a name is looked up: look_up leaves a lookup that the caller's check
// ended to finish on its own thread).
Awaitable<Opened> open_chain(detail::Opening& opening, ParsedUrl url) {
  for (int redirects = 0;; ++redirects) {
    auto addresses = look_up(url.host, url.port, kNoLookupDeadline);
    if (!addresses)
      co_return std::unexpected("IO error: " + addresses.error().message() + " (" + url.host + ")");
    // Two statements, not one conditional expression: g++ 12 copies the result of a co_await
    // inside ?: without moving it, so both copies would own (and free) the same text.
    detail::Attempt attempt;
    if (url.tls) {
      attempt = co_await detail::open_tls(opening, url, *addresses);
    } else {
      attempt = co_await detail::open_plain(opening, url, *addresses);
    }
    if (auto* session = std::get_if<std::shared_ptr<detail::Session>>(&attempt))
      co_return std::move(*session);
    if (auto* error = std::get_if<std::string>(&attempt)) co_return std::unexpected(std::move(*error));
    auto& redirect = std::get<detail::Redirect>(attempt);
    if (redirects == kMaxRedirects) co_return std::unexpected(redirect.answer);
    const bool printable = std::ranges::all_of(redirect.location, [](char c) {
      return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
    });
    if (!printable) co_return std::unexpected(std::string("URL error: redirect location is not a valid URI"));
    auto next = parse_url(redirect.location);
    if (!next) co_return std::unexpected(next.error());
    if (url.tls && !next->tls)
      co_return std::unexpected(std::string("URL error: redirect from wss to ws refused"));
    url = std::move(*next);
  }
}

// Runs the whole connect on the calling thread. On success the session is open; its `start` and
// `run_io` must follow. Leaves everything to the parent when its wait ends Forked (a signal handler
// forked during it, and this is the child: util::waits_ended() says so after): the io_context shares
// its event queue with the parent's, whose connect goes on with the same socket.
Opened open_session(std::string_view url_text, detail::SessionConfig config) {
  auto url = parse_url(url_text);
  if (!url) return std::unexpected(url.error());
  // The sockets of the connect are in the list of those a fork's child closes until the opening,
  // which holds them, is gone (the session made over one has an entry of its own by then).
  const ForkClosedSockets sockets;
  // The io_context, and then the reactor that the connect's first stream makes on it (an epoll and
  // an eventfd descriptor), may find the system out of descriptors or memory: the connect's error,
  // whether it is thrown here or inside the connect's coroutine.
  detail::Opening opening{std::make_shared<detail::IoCore>(), std::move(config), sockets};
  // An attempt that a cut-short connect leaves in the io_context holds objects of OpenSSL: they go
  // inside a use of it, as every such object does (a session shares the io_context and keeps it).
  struct ReleaseCore {
    std::shared_ptr<detail::IoCore>& core;
    ~ReleaseCore() {
      if (!core) return;
      const util::OpensslUse use(util::OpensslUser::Upkeep);
      if (use) {
        core.reset();
      } else {
        util::leave_for_exit(new std::shared_ptr<detail::IoCore>(std::move(core)));
      }
    }
  } release_core{opening.core};
  std::optional<Opened> result;
  net::co_spawn(opening.core->strand, open_chain(opening, std::move(*url)),
                [&](std::exception_ptr error, Opened r) {
                  if (error) {
                    result = std::unexpected(connect_failure_text(error, "internal error"));
                  } else {
                    result = std::move(r);
                  }
                });
  auto& ioc = opening.core->ioc;
  // The fork parks this thread between two handlers of the connect (util/process_fork.h).
  const auto running = [&ioc] { return util::RunningLoop([&ioc](void (*park)()) { net::post(ioc, park); }); };
  try {
    if (util::current_interrupt_check() == nullptr) {
      const util::RunningLoop loop = running();
      ioc.run();
    } else {
      // In slices, so that an interrupted caller stops the connect: what it had opened goes with
      // the io_context.
      util::WaitEnd end;
      do {
        end = util::wait_interruptibly(std::chrono::hours(1), [&](std::chrono::nanoseconds slice) {
          const util::RunningLoop loop = running();
          ioc.run_for(slice);
          return ioc.stopped();
        });
      } while (end == util::WaitEnd::TimedOut);
      if (end == util::WaitEnd::Forked) {
        util::leave_to_parent(std::move(opening), std::move(result));
        return std::unexpected(std::string());  // never shown: the caller sees the fork itself
      }
      if (end == util::WaitEnd::Interrupted) {
        ioc.stop();
        return std::unexpected(std::string("WebSocket connect failed: interrupted"));
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(connect_failure_text(std::current_exception(), e.what()));
  }
  ioc.restart();
  if (!result) return std::unexpected(std::string("WebSocket connect failed"));
  if (!*result) return std::unexpected(std::move(result->error()));
  return std::move(**result);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

WebSocketConnection::WebSocketConnection(std::optional<std::uint32_t> id,
                                         std::shared_ptr<detail::Session> session)
    : id_(id), session_(std::move(session)) {}

WebSocketConnection::~WebSocketConnection() {
  KLOG_INFO(kTarget, "dropping websocket connection");
  if (process_.inherited()) {
    // A fork's child: the I/O thread is the parent's (its handle names a thread the child does not
    // have, whose descriptor the child's own threads may reuse: it is neither joined nor detached),
    // and the session may be held by it (its locks, its conditions): all are left as they are.
    util::leave_to_parent(std::move(io_thread_), std::move(session_));
    return;
  }
  if (!io_thread_.joinable()) return;
  // An I/O thread that has finished its work is joined: the session it held is then freed here, on
  // a thread its owner knows of, not on a thread nobody waits for.
  if (session_->wait_io_ended(std::chrono::milliseconds(0))) {
    io_thread_.join();
  } else {
    io_thread_.detach();
  }
}

bool WebSocketConnection::wait_finished(std::chrono::milliseconds timeout) const {
  return session_->wait_io_ended(timeout);
}

util::WaitEnd WebSocketConnection::wait_finished_interruptibly(std::chrono::nanoseconds timeout) const {
  return session_->wait_io_ended_interruptibly(timeout);
}

bool WebSocketConnection::join_finished_io() {
  if (!io_thread_.joinable()) return true;
  if (!session_->wait_io_ended(std::chrono::milliseconds(0))) return false;
  io_thread_.join();
  return true;
}

std::expected<std::shared_ptr<WebSocketConnection>, GeneralError> websocket_connect(
    std::string_view url, std::optional<std::uint32_t> id, std::shared_ptr<TransportSink> sink,
    std::uint64_t pong_interval_s, std::int64_t missed_count) {
  auto release_sink = [&] {
    if (sink) sink->closed();
  };
  // Once the process's exit has begun no connection opens: nothing begins, no lookup, no thread.
  if (util::exit_begun()) {
    release_sink();
    return std::unexpected(GeneralError::ended_by_exit());
  }
  Opened opened;
  try {
    opened = open_session(url, detail::SessionConfig{id, sink, pong_interval_s, missed_count});
  } catch (const std::exception& e) {
    opened = std::unexpected(connect_failure_text(std::current_exception(), e.what()));
  }
  if (!opened) {
    // In a fork's child what the connect made, the sink included, is the parent's.
    if (util::waits_ended() == util::WaitEnd::Forked) return std::unexpected(GeneralError::ended_by_fork());
    release_sink();
    // A connect that the exit cut short (or whose TLS the exit refused) ends as the exit's calls do:
    // the exit has begun before it closes the gate.
    if (util::exit_begun()) return std::unexpected(GeneralError::ended_by_exit());
    if (util::interrupted()) return std::unexpected(GeneralError(Interrupted{}));
    return std::unexpected(ws_error(std::move(opened.error())));
  }
  auto session = std::move(*opened);
  // The I/O thread's work is one use of OpenSSL for as long as the connection runs, which the
  // process's exit cuts (the use is taken here, so that a connection the exit refuses is never
  // started: nothing of it runs, and it goes with its last handle). The connection's handle is made
  // here too: until the session starts, memory that runs out leaves nothing running (the session
  // goes with its socket, as one the exit refuses).
  std::shared_ptr<util::OpensslUse> io_use;
  std::shared_ptr<WebSocketConnection> connection;
  try {
    io_use = std::make_shared<util::OpensslUse>(util::OpensslUser::Upkeep, [session] { session->abort(); });
    if (*io_use) {
      connection.reset(new WebSocketConnection(id, session));
      session->prepare_io();
    }
  } catch (const std::bad_alloc&) {
    release_sink();
    return std::unexpected(ws_error(connect_failure_text(std::current_exception(), "")));
  }
  if (!*io_use) {
    release_sink();
    return std::unexpected(GeneralError::ended_by_exit());
  }
  if (!session->start()) {
    // No memory to queue the reader or the ping schedule: what was queued is run to its end here
    // (the connection has failed), and the session goes with its socket.
    connection.reset();
    session->run_io();
    session.reset();
    release_sink();
    return std::unexpected(ws_error(std::string(kConnectFailed) + std::generic_category().message(ENOMEM)));
  }
  KLOG_INFO(kTarget, "Successfully connected to WebSocket: {}", url);
  auto io_thread = util::spawn_thread([session, io_use] {
    util::name_this_thread("kavro-io");
    session->run_io();
  });
  if (!io_thread) {
    // No thread of its own runs the connection: this one ends it as its I/O thread ends an aborted
    // connection (the socket closed, the sink told), so that the work the session queued on its
    // io_context, which holds the session, is done and nothing of it stays behind.
    KLOG_ERROR(kTarget, "{}", io_thread.error());
    connection.reset();
    session->abort();
    session->run_io();
    session.reset();
    return std::unexpected(ws_error(std::string(kConnectFailed) + io_thread.error()));
  }
  connection->io_thread_ = std::move(*io_thread);
  return connection;
}

std::expected<std::shared_ptr<WebSocketConnection>, GeneralError> websocket_connect(
    std::string_view url, std::optional<std::uint32_t> id, Sender<TransportMessage> sender,
    std::uint64_t pong_interval_s, std::int64_t missed_count) {
  return websocket_connect(url, id, channel_sink(std::move(sender)), pong_interval_s, missed_count);
}

std::expected<void, GeneralError> websocket_send(WebSocketConnection& connection, std::string_view text) {
  return connection.session_->send(text);
}

QueuedFrame::QueuedFrame(std::shared_ptr<detail::Session> session, std::shared_ptr<detail::FrameWrite> op)
    : session_(std::move(session)), op_(std::move(op)) {}

void QueuedFrame::withdraw() {
  if (op_) session_->withdraw_and_wait(op_);
}

bool QueuedFrame::drop_if_unsent() {
  if (!op_) return true;
  std::uint8_t expected = detail::FrameWrite::Queued;
  return op_->stage.compare_exchange_strong(expected, detail::FrameWrite::Withdrawn,
                                            std::memory_order_acq_rel) ||
         expected == detail::FrameWrite::Withdrawn;
}

void QueuedFrame::fail_connection() const {
  if (session_) session_->abort();
}

bool QueuedFrame::written() const {
  if (!op_ || op_->stage.load(std::memory_order_acquire) != detail::FrameWrite::Writing) return false;
  std::lock_guard lock(op_->mutex);
  return op_->done && op_->error.empty();
}

std::expected<QueuedFrame, GeneralError> websocket_queue(WebSocketConnection& connection, std::string text,
                                                         std::function<void(GeneralError)> on_failure) {
  auto& session = connection.session_;
  if (session->finished())
    return std::unexpected(ws_error("WebSocket error: trying to work with closed connection"));
  auto op = session->queue_write(std::move(text), [report = std::move(on_failure)](const std::string& error) {
    if (report) report(ws_error("WebSocket send failed: " + error));
  });
  return QueuedFrame(session, std::move(op));
}

void websocket_shutdown(WebSocketConnection& connection) {
  connection.session_->shutdown();
}

void websocket_abort(WebSocketConnection& connection) {
  connection.session_->abort();
}

bool websocket_ending(WebSocketConnection& connection) {
  return connection.session_->ending();
}

}  // namespace kavro::transport

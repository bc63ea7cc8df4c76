#include "transport/websocket_connection.h"

#include "logging/log.h"
#include "transport/tls.h"
#include "util/spawn.h"
#include "util/url.h"
#include "util/utf8.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace kavro::transport {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "sdk_core::transport::websocket_connection";
constexpr auto kHandshakeTimeout = 30s;  // TCP connect, TLS handshake, WebSocket handshake, close
constexpr std::chrono::milliseconds kSendTimeout = 30s;
// The send time-out in force; only tests change it.
std::atomic<std::chrono::milliseconds::rep> g_send_timeout_ms{kSendTimeout.count()};
constexpr int kMaxRedirects = 254;
constexpr auto kFirstPingDelay = 2s;
// Keeps `now + interval` far inside the clock's range whatever the caller asks for (~31 years).
constexpr std::uint64_t kMaxPongIntervalS = 1'000'000'000;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
// asio's TLS stream rather than beast::ssl_stream, whose teardown overloads clang finds ambiguous.
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

GeneralError ws_error(std::string message) {
  return GeneralError::websocket(std::move(message));
}

std::string fmt_id(const std::optional<std::uint32_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------------------------
// URLs

struct ParsedUrl {
  bool tls = false;
  std::string host;         // without IPv6 brackets
  std::string port;         // decimal
  std::string host_header;  // what goes into Host:, brackets and explicit port kept
  std::string target;       // path and query, at least "/"
};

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

// One pending write and the caller waiting for it.
struct SendOp {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::string error;  // empty on success

  void complete(std::string failure) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      error = std::move(failure);
    }
    done_cv.notify_all();
  }
};

}  // namespace

std::shared_ptr<TransportSink> channel_sink(Sender<TransportMessage> sender) {
  return std::make_shared<ChannelSink>(std::move(sender));
}

// ---------------------------------------------------------------------------------------------
// Session: everything the I/O thread owns. Members marked "strand" are touched only on the strand
// (during the connect, by the caller's thread while it alone runs the io_context).

namespace detail {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::optional<std::uint32_t> id, std::shared_ptr<TransportSink> sink, std::uint64_t pong_interval_s,
          std::int64_t missed_count)
      : strand_(net::make_strand(ioc_)),
        id_(id),
        sink_(std::move(sink)),
        pong_interval_(
            std::chrono::seconds(std::clamp<std::uint64_t>(pong_interval_s, 1, kMaxPongIntervalS))),
        pong_interval_s_(pong_interval_s),
        missed_count_(missed_count) {}

  // Calls `f` with the open stream, whichever transport it runs on.
  template <class F>
  auto with_ws(F&& f) {
    if (auto* tls = std::get_if<std::unique_ptr<TlsWs>>(&ws_)) return f(**tls);
    return f(*std::get<std::unique_ptr<PlainWs>>(ws_));
  }

  // Runs the whole connect on the calling thread. On success the reader and the ping schedule are
  // queued and `run_io` must follow on the I/O thread.
  std::expected<void, std::string> open(std::string_view url_text) {
    auto url = parse_url(url_text);
    if (!url) return std::unexpected(url.error());
    std::optional<std::expected<void, std::string>> result;
    net::co_spawn(strand_, open_chain(std::move(*url)),
                  [&](std::exception_ptr error, std::expected<void, std::string> r) {
                    if (error) {
                      result = std::unexpected(std::string("WebSocket connect failed: internal error"));
                    } else {
                      result = std::move(r);
                    }
                  });
    try {
      ioc_.run();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("WebSocket connect failed: ") + e.what());
    }
    ioc_.restart();
    if (!result) return std::unexpected(std::string("WebSocket connect failed"));
    if (!*result) return std::unexpected(result->error());

    last_pong_s_.store(now_unix_seconds(), std::memory_order_relaxed);
    work_.emplace(net::make_work_guard(ioc_));
    net::co_spawn(strand_, with_ws([&](auto& ws) { return read_loop(ws); }), net::detached);
    net::co_spawn(strand_, ping_schedule(), net::detached);
    return {};
  }

  void run_io() {
    for (;;) {
      try {
        ioc_.run();
        break;
      } catch (const std::exception& e) {
        // A handler threw (allocation failure, a sink's exception): note it and go on serving.
        KLOG_ERROR(kTarget, "I/O thread handler failed: {}", e.what());
      } catch (...) {
        KLOG_ERROR(kTarget, "I/O thread handler failed");
      }
    }
    {
      std::lock_guard lock(state_mutex_);
      io_ended_ = true;
    }
    state_cv_.notify_all();
  }

  std::expected<void, GeneralError> send(std::string_view text) {
    auto op = std::make_shared<SendOp>();
    {
      std::lock_guard lock(state_mutex_);
      if (finished_)
        return std::unexpected(ws_error("WebSocket error: trying to work with closed connection"));
      net::post(strand_, [self = shared_from_this(), op, message = std::string(text)]() mutable {
        self->enqueue_write(std::move(message), op);
      });
    }
    std::unique_lock lock(op->mutex);
    const std::chrono::milliseconds send_timeout(g_send_timeout_ms.load());
    if (!op->done_cv.wait_for(lock, send_timeout, [&] { return op->done; })) {
      lock.unlock();
      // Close the socket before reporting, so the bytes of this send can never go out later. The
      // strand is still served: the pending write keeps the io_context running.
      net::post(strand_, [self = shared_from_this()] { self->fail_connection("send timed out"); });
      lock.lock();
      op->done_cv.wait(lock, [&] { return op->done; });
    }
    if (!op->error.empty()) return std::unexpected(ws_error("WebSocket send failed: " + op->error));
    return {};
  }

  void shutdown() {
    KLOG_TRACE(kTarget, "Shutting down WebSocket connection for SDK {}", fmt_id(id_));
    {
      std::lock_guard lock(state_mutex_);
      if (!finished_) net::post(strand_, [self = shared_from_this()] { self->start_close(); });
    }
    stop_.store(true, std::memory_order_relaxed);
  }

  bool wait_io_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_mutex_);
    return state_cv_.wait_for(lock, timeout, [&] { return io_ended_; });
  }

 private:
  // --- connect -------------------------------------------------------------------------------

  struct Redirect {
    std::string location;
    std::string answer;  // "HTTP error: 302 Found", the error if this redirect is one too many
  };
  using Attempt = std::variant<std::monostate, Redirect, std::string>;  // connected, redirect, error

  net::awaitable<std::expected<void, std::string>> open_chain(ParsedUrl url) {
    tcp::resolver resolver(strand_);
    for (int redirects = 0;; ++redirects) {
      auto [ec, addresses] = co_await resolver.async_resolve(url.host, url.port, kTuple);
      if (ec) co_return std::unexpected("IO error: " + ec.message() + " (" + url.host + ")");
      // Two statements, not one conditional expression: g++ 12 copies the result of a co_await
      // inside ?: without moving it, so both copies would own (and free) the same text.
      Attempt attempt;
      if (url.tls) {
        attempt = co_await try_handshake<TlsWs>(url, addresses);
      } else {
        attempt = co_await try_handshake<PlainWs>(url, addresses);
      }
      if (std::holds_alternative<std::monostate>(attempt)) co_return std::expected<void, std::string>{};
      if (auto* error = std::get_if<std::string>(&attempt)) co_return std::unexpected(std::move(*error));
      auto& redirect = std::get<Redirect>(attempt);
      if (redirects == kMaxRedirects) co_return std::unexpected(redirect.answer);
      const bool printable = std::ranges::all_of(redirect.location, [](char c) {
        return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
      });
      if (!printable)
        co_return std::unexpected(std::string("URL error: redirect location is not a valid URI"));
      auto next = parse_url(redirect.location);
      if (!next) co_return std::unexpected(next.error());
      if (url.tls && !next->tls)
        co_return std::unexpected(std::string("URL error: redirect from wss to ws refused"));
      url = std::move(*next);
    }
  }

  template <class Ws>
  net::awaitable<Attempt> try_handshake(const ParsedUrl& url, const tcp::resolver::results_type& addresses) {
    constexpr bool kTls = std::is_same_v<Ws, TlsWs>;
    std::unique_ptr<Ws> ws;
    if constexpr (kTls) {
      auto context = make_tls_client_context();
      if (!context) co_return context.error();
      ssl_ctx_ = std::move(*context);
      ws = std::make_unique<Ws>(strand_, *ssl_ctx_);
    } else {
      KLOG_WARN(kTarget, "Connecting without TLS to {}:{}", url.host, url.port);
      ws = std::make_unique<Ws>(strand_);
    }
    auto& stream = beast::get_lowest_layer(*ws);
    stream.expires_after(kHandshakeTimeout);
    auto [connect_ec, endpoint] = co_await stream.async_connect(addresses, kTuple);
    if (connect_ec) co_return "IO error: " + connect_ec.message();
    boost::system::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);

    if constexpr (kTls) {
      SSL* ssl = ws->next_layer().native_handle();
      set_tls_peer_host(ssl, url.host);
      stream.expires_after(kHandshakeTimeout);
      auto [tls_ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, kTuple);
      if (tls_ec) co_return tls_handshake_error_text(ssl, tls_ec.message());
    }

    stream.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    ws->read_message_max(0);   // no limit on incoming messages
    ws->auto_fragment(false);  // every message goes out as one frame
    websocket::response_type response;
    auto [ec] = co_await ws->async_handshake(response, url.host_header, url.target, kTuple);
    if (!ec) {
      ws_.emplace<std::unique_ptr<Ws>>(std::move(ws));
      co_return std::monostate{};
    }
    if (ec == websocket::error::upgrade_declined) {
      const unsigned status = response.result_int();
      auto answer = fmt::format("HTTP error: {} {}", status, std::string(response.reason()));
      if (status >= 300 && status <= 399) {
        if (auto location = response.find(http::field::location); location != response.end())
          co_return Redirect{std::string(location->value()), std::move(answer)};
      }
      co_return answer;
    }
    co_return "WebSocket protocol error: " + ec.message();
  }

  // --- reader --------------------------------------------------------------------------------

  template <class Ws>
  net::awaitable<void> read_loop(Ws& ws) {
    KLOG_TRACE(kTarget, "Starting msg dispatching loop");
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close) return;
      last_pong_s_.store(now_unix_seconds(), std::memory_order_relaxed);
      if (kind == websocket::frame_type::ping) {
        KLOG_TRACE(kTarget, "received ping = {:?}", std::string_view(payload.data(), payload.size()));
        KLOG_TRACE(kTarget, "done ping");
      } else {
        KLOG_TRACE(kTarget, "received pong = {:?}", std::string_view(payload.data(), payload.size()));
      }
    });
    beast::flat_buffer buffer;
    try {
      for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, kTuple);
        if (!ec) {
          const bool is_text = ws.got_text();
          // The content is not logged: it may carry the login nonce.
          KLOG_TRACE(kTarget, "received message = Ok({}({} bytes))", is_text ? "Text" : "Binary", size);
          last_pong_s_.store(now_unix_seconds(), std::memory_order_relaxed);
          std::string bytes = beast::buffers_to_string(buffer.data());
          buffer.consume(buffer.size());
          if (!is_text) bytes = util::utf8_lossy(bytes);
          if (!deliver(Text{std::move(bytes)})) break;
          continue;
        }
        KLOG_TRACE(kTarget, "received message = Err({})", ec.message());
        if (ec == websocket::error::closed) {
          const auto& reason = ws.reason();
          if (reason.code == websocket::close_code::none) {
            KLOG_TRACE(kTarget, "received close = None");
          } else {
            KLOG_TRACE(kTarget, "received close = Some(CloseFrame {{ code: {}, reason: {:?} }})", reason.code,
                       std::string_view(reason.reason.data(), reason.reason.size()));
          }
          break;
        }
        if (ec == net::error::eof || ec == net::error::connection_reset ||
            ec == net::error::connection_aborted || ec == net::error::operation_aborted ||
            ec == net::error::bad_descriptor || ec == ssl::error::stream_truncated) {
          KLOG_DEBUG(kTarget, "{} ({})", ec.message(), ec.category().name());
          break;
        }
        if (ec.category() == boost::system::error_code(websocket::error::closed).category() ||
            ec == beast::error::timeout) {
          if (ec == beast::error::timeout) {
            KLOG_DEBUG(kTarget, "WS IO Error for Chrome #{}: {}", fmt_id(id_), ec.message());
          } else {
            // A protocol fault of the peer (for instance invalid UTF-8 in a text message).
            std::fprintf(stderr, "Unhandled WebSocket error for Chrome #%s: %s\n", fmt_id(id_).c_str(),
                         ec.message().c_str());
          }
          break;
        }
        KLOG_DEBUG(kTarget, "WS IO Error for Chrome #{}: {}", fmt_id(id_), ec.message());
        break;
      }
    } catch (const std::exception& e) {
      KLOG_ERROR(kTarget, "Reader of connection {} failed: {}", fmt_id(id_), e.what());
    }
    KLOG_INFO(kTarget, "Sending shutdown message to message handling loop");
    if (!deliver(Shutdown{}))
      KLOG_WARN(kTarget, "Couldn't send message to transport loop telling it to shut down");
    KLOG_TRACE(kTarget, "Quit loop msg dispatching loop");
    reader_done_ = true;
    maybe_finish();
  }

  // --- ping schedule -------------------------------------------------------------------------

  net::awaitable<void> ping_schedule() {
    KLOG_INFO(kTarget, "====start ping pong schedule with pong_inteval={}, and {} ====", pong_interval_s_,
              missed_count_);
    net::steady_timer timer(strand_);
    try {
      timer.expires_after(kFirstPingDelay);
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
        co_await timer.async_wait(kTuple);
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
      KLOG_ERROR(kTarget, "Ping schedule of connection {} failed: {}", fmt_id(id_), e.what());
    }
    pinger_done_ = true;
    maybe_finish();
  }

  // A ping still in flight (a socket that takes nothing) is not doubled; a failed ping is ignored.
  void send_ping() {
    if (ping_in_flight_ || broken_) return;
    ping_in_flight_ = true;
    with_ws([&](auto& ws) {
      ws.async_ping(
          {}, [self = shared_from_this()](boost::system::error_code) { self->ping_in_flight_ = false; });
    });
  }

  // --- writes and close (strand) -------------------------------------------------------------

  struct PendingWrite {
    std::string text;
    std::shared_ptr<SendOp> op;
  };

  void enqueue_write(std::string text, std::shared_ptr<SendOp> op) {
    if (broken_) {
      op->complete("connection closed");
      return;
    }
    writes_.push_back({std::move(text), std::move(op)});
    if (!write_in_flight_) start_next_write();
  }

  void start_next_write() {
    write_in_flight_ = true;
    with_ws([&](auto& ws) {
      ws.text(true);
      ws.async_write(
          net::buffer(writes_.front().text),
          [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_write(ec); });
    });
  }

  void on_write(boost::system::error_code ec) {
    write_in_flight_ = false;
    auto done = std::move(writes_.front());
    writes_.pop_front();
    done.op->complete(ec ? ec.message() : std::string());
    if (ec) {
      fail_connection(ec.message());
      return;
    }
    if (!writes_.empty()) start_next_write();
  }

  // Closes the socket: pending reads and writes end with an error, queued writes never start.
  void fail_connection(const std::string& reason) {
    if (!broken_) {
      broken_ = true;
      KLOG_DEBUG(kTarget, "Closing the socket of connection {}: {}", fmt_id(id_), reason);
      with_ws([](auto& ws) { beast::get_lowest_layer(ws).close(); });
    }
    // The write in flight (the front) completes through on_write; the rest never start.
    const std::size_t keep = write_in_flight_ ? 1 : 0;
    while (writes_.size() > keep) {
      writes_.back().op->complete("connection closed: " + reason);
      writes_.pop_back();
    }
  }

  void start_close() {
    if (close_started_ || broken_) return;
    with_ws([&](auto& ws) {
      if (!ws.is_open()) return;
      close_started_ = true;
      ws.async_close(websocket::close_reason{}, [self = shared_from_this()](boost::system::error_code ec) {
        if (ec && ec != websocket::error::closed)
          KLOG_DEBUG(kTarget, "Couldn't shut down WS connection for SDK {}: {}", fmt_id(self->id_),
                     ec.message());
      });
    });
  }

  // --- ending --------------------------------------------------------------------------------

  bool deliver(TransportMessage message) {
    if (!sink_) return false;
    try {
      return sink_->deliver(std::move(message));
    } catch (const std::exception& e) {
      KLOG_ERROR(kTarget, "Transport sink failed: {}", e.what());
      return false;
    }
  }

  void maybe_finish() {
    if (!reader_done_ || !pinger_done_ || !sink_) return;
    // Nothing more is wanted of the stream. Its close-handshake timer may still be armed (a close
    // that failed under a reset) and would hold the I/O thread for its whole 30 s: turn it off, and
    // close the socket so that a write still waiting on a silent peer ends too.
    broken_ = true;
    with_ws([](auto& ws) {
      websocket::stream_base::timeout off{};
      off.handshake_timeout = websocket::stream_base::none();
      off.idle_timeout = websocket::stream_base::none();
      off.keep_alive_pings = false;
      ws.set_option(off);
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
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

  net::io_context ioc_;  // first member: destroyed after everything that uses it
  net::strand<net::io_context::executor_type> strand_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;  // guarded by state_mutex_

  const std::optional<std::uint32_t> id_;
  std::shared_ptr<TransportSink> sink_;  // strand
  const std::chrono::seconds pong_interval_;
  const std::uint64_t pong_interval_s_;  // as given, for the log line
  const std::int64_t missed_count_;

  std::unique_ptr<ssl::context> ssl_ctx_;
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws_;  // strand

  std::atomic<std::int64_t> last_pong_s_{0};
  std::atomic<bool> stop_{false};

  // strand
  std::deque<PendingWrite> writes_;
  bool write_in_flight_ = false;
  bool ping_in_flight_ = false;
  bool close_started_ = false;
  bool broken_ = false;
  bool reader_done_ = false;
  bool pinger_done_ = false;

  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  bool finished_ = false;  // no more sends accepted; the work guard is gone
  bool io_ended_ = false;
};

}  // namespace detail

// -----------------------------------------------------------------------------------------------

WebSocketConnection::WebSocketConnection(std::optional<std::uint32_t> id,
                                         std::shared_ptr<detail::Session> session)
    : id_(id), session_(std::move(session)) {}

WebSocketConnection::~WebSocketConnection() {
  KLOG_INFO(kTarget, "dropping websocket connection");
  if (io_thread_.joinable()) io_thread_.detach();
}

bool WebSocketConnection::wait_finished(std::chrono::milliseconds timeout) const {
  return session_->wait_io_ended(timeout);
}

std::expected<std::shared_ptr<WebSocketConnection>, GeneralError> websocket_connect(
    std::string_view url, std::optional<std::uint32_t> id, std::shared_ptr<TransportSink> sink,
    std::uint64_t pong_interval_s, std::int64_t missed_count) {
  auto release_sink = [&] {
    if (sink) sink->closed();
  };
  std::shared_ptr<detail::Session> session;
  try {
    session = std::make_shared<detail::Session>(id, sink, pong_interval_s, missed_count);
  } catch (const std::exception& e) {
    release_sink();
    return std::unexpected(ws_error(std::string("WebSocket connect failed: ") + e.what()));
  }
  if (auto opened = session->open(url); !opened) {
    session.reset();
    release_sink();
    return std::unexpected(ws_error(opened.error()));
  }
  KLOG_INFO(kTarget, "Successfully connected to WebSocket: {}", url);
  std::shared_ptr<WebSocketConnection> connection(new WebSocketConnection(id, session));
  try {
    connection->io_thread_ = util::spawn_thread([session] { session->run_io(); });
  } catch (const util::InternalFault&) {
    // Nothing runs the connection: the socket closes with the session, and the sink hears of it.
    connection.reset();
    session.reset();
    release_sink();
    throw;
  }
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

void set_send_timeout_for_testing(std::chrono::milliseconds timeout) {
  g_send_timeout_ms.store(timeout.count() > 0 ? timeout.count() : kSendTimeout.count());
}

void websocket_shutdown(WebSocketConnection& connection) {
  connection.session_->shutdown();
}

}  // namespace kavro::transport

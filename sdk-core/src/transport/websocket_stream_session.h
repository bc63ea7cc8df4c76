#pragma once
// The stream-dependent half of a connection's session (see websocket_session.h). Included by the
// one source that instantiates each stream type, and by the tests' in-memory stream.

#include "logging/log.h"
#include "transport/tcp_connect.h"
#include "transport/websocket_session.h"
#include "util/process_exit.h"
#include "util/utf8.h"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kavro::transport::detail {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

inline constexpr auto kTuple = net::as_tuple(kUseAwaitable);
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(30);  // TCP, TLS, WebSocket
// How long our closing handshake may take before the socket is closed under it: the close of a
// healthy connection takes one round trip, and a gateway that never answers it must not hold up
// whoever waits for the connection's end (a dropped CoreSDK, the program's exit).
inline constexpr auto kCloseLimit = std::chrono::seconds(2);
// The largest message the gateway may send (64 MiB): one larger is a protocol fault that ends the
// connection, so that no peer can make the process hold a message of any size.
inline constexpr std::size_t kMaxIncomingMessageBytes = std::size_t{64} << 20;

// The text of one incoming message, as the dynamic buffer the stream reads into: the message is
// read straight into the text that moves on. Unlike Asio's string buffer, room prepared once is
// not cleared again at each read, so a message of many reads costs one pass over its size.
class MessageText {
 public:
  using const_buffers_type = net::const_buffer;
  using mutable_buffers_type = net::mutable_buffer;

  MessageText(std::string& text, std::size_t max_size) : text_(text), max_size_(max_size) { text_.clear(); }

  std::size_t size() const { return size_; }
  std::size_t max_size() const { return max_size_; }
  std::size_t capacity() const { return text_.capacity(); }
  const_buffers_type data() const { return {text_.data(), size_}; }
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size_ - size_) throw std::length_error("message too large");
    if (text_.size() < size_ + n) text_.resize(size_ + n);
    return {text_.data() + size_, n};
  }
  void commit(std::size_t n) { size_ += std::min(n, text_.size() - size_); }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    text_.erase(0, n);
    size_ -= n;
  }
  // The text holds the message and nothing more.
  void finish() { text_.resize(size_); }

 private:
  std::string& text_;
  std::size_t size_ = 0;
  const std::size_t max_size_;
};

template <class Ws>
StreamSession<Ws>::StreamSession(std::shared_ptr<IoCore> core, SessionConfig config, std::unique_ptr<Ws> ws,
                                 std::shared_ptr<void> tls_context)
    : Session(std::move(core), std::move(config)),
      tls_context_(std::move(tls_context)),
      ws_(std::move(ws)),
      write_deadline_(core_->strand),
      close_deadline_(core_->strand) {
  note_socket(native_socket());
}

template <class Ws>
int StreamSession<Ws>::native_socket() {
  if constexpr (requires { beast::get_lowest_layer(*ws_).socket().native_handle(); }) {
    return beast::get_lowest_layer(*ws_).socket().native_handle();
  } else {
    return -1;
  }
}

template <class Ws>
StreamSession<Ws>::~StreamSession() {
  if (!tls_context_) return;  // a plain stream: nothing of OpenSSL
  const util::OpensslUse use(util::OpensslUser::Upkeep);
  if (use) {
    ws_.reset();
    tls_context_.reset();
    return;
  }
  util::leave_for_exit(ws_.release());
  util::leave_for_exit(new std::shared_ptr<void>(std::move(tls_context_)));
}

// --- reader ------------------------------------------------------------------------------------

template <class Ws>
Awaitable<void> StreamSession<Ws>::read_loop() {
  const AtCoroutineEnd ended{this, &StreamSession::reader_ended};
  KLOG_TRACE(kTarget, "Starting msg dispatching loop");
  auto& ws = *ws_;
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
  try {
    for (;;) {
      // Each message is read into a text of its own, which moves on whole: no second copy, and no
      // buffer the size of the largest message so far kept for the connection's life.
      std::string bytes;
      MessageText buffer(bytes, kMaxIncomingMessageBytes);
      auto [ec, size] = co_await ws.async_read(buffer, kTuple);
      buffer.finish();
      if (!ec) {
        const bool is_text = ws.got_text();
        // The content is not logged: it may carry the login nonce.
        KLOG_TRACE(kTarget, "received message = Ok({}({} bytes))", is_text ? "Text" : "Binary", size);
        last_pong_s_.store(now_unix_seconds(), std::memory_order_relaxed);
        if (!is_text) bytes = util::utf8_lossy(bytes);
        io_loop_.read();
        if (!deliver(Text{std::move(bytes)})) break;
        continue;
      }
      KLOG_TRACE(kTarget, "received message = Err({})", ec.message());
      if (ec == websocket::error::buffer_overflow) {
        // A protocol fault of the peer: the rest of the message is not read, the connection ends.
        KLOG_ERROR(kTarget, "Connection {} received a message larger than {} bytes: connection closed",
                   fmt_id(id_), kMaxIncomingMessageBytes);
        fail_connection("message too large");
        break;
      }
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
      if (is_connection_end(ec)) {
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
    // A message read in part, or lost: no call may wait for it.
    KLOG_ERROR(kTarget, "Reader of connection {} failed: {}", fmt_id(id_), e.what());
    fail_connection("the reader failed");
  }
}

// --- ping, writes and close (strand) -----------------------------------------------------------

template <class Ws>
void StreamSession<Ws>::start_ping() {
  ws_->async_ping({}, [self = shared_from_this()](boost::system::error_code) { self->ping_done(); });
}

template <class Ws>
void StreamSession<Ws>::enqueue_write(std::string text, std::shared_ptr<FrameWrite> op) {
  if (broken_) {
    op->complete(write_failure_text("connection closed"));
    return;
  }
  try {
    writes_.push_back({std::move(text), op});
  } catch (const std::exception&) {
    // Never written: its caller learns it now, and the handler's failure fails the connection.
    op->complete(write_failure_text("no memory"));
    throw;
  }
  if (!write_in_flight_) start_next_write();
}

template <class Ws>
void StreamSession<Ws>::start_next_write() {
  // A frame its caller withdrew before its turn is never begun.
  while (!writes_.empty() && !writes_.front().op->begin_write()) {
    writes_.front().op->complete(write_failure_text("withdrawn before it was written"));
    writes_.pop_front();
  }
  if (writes_.empty()) return;
  write_in_flight_ = true;
  ws_->text(true);
  try {
    ws_->async_write(net::buffer(writes_.front().text),
                     [self = std::static_pointer_cast<StreamSession>(shared_from_this())](
                         boost::system::error_code ec, std::size_t) { self->on_write(ec); });
  } catch (const std::exception&) {
    // No memory to begin the write: it failed, and so does the connection (run_io).
    write_in_flight_ = false;
    writes_.front().op->complete(write_failure_text("no memory"));
    writes_.pop_front();
    throw;
  }
  // Throws only with the write under way: the connection then fails, which ends the write.
  arm_write_deadline(*writes_.front().op);
}

template <class Ws>
void StreamSession<Ws>::on_write(boost::system::error_code ec) {
  write_in_flight_ = false;
  write_deadline_.cancel();
  auto done = std::move(writes_.front());
  writes_.pop_front();
  if (ec) {
    const std::string reason = [&]() noexcept {
      if (write_timed_out_) return write_failure_text("send timed out");
      try {
        return ec.message();
      } catch (const std::exception&) {
        return write_failure_text("no memory");
      }
    }();
    done.op->complete(reason);
    fail_connection(reason);
    return;
  }
  io_loop_.wrote();
  done.op->complete({});
  start_next_write();
}

template <class Ws>
void StreamSession<Ws>::arm_write_deadline(const FrameWrite& op) {
  write_deadline_.expires_at(op.submitted + send_timeout());
  write_deadline_.async_wait([self = std::static_pointer_cast<StreamSession>(shared_from_this())](
                                 boost::system::error_code ec) { self->on_write_deadline(ec); });
}

// A peer that stops reading (while it keeps the connection up, even pushing now and then) stalls
// the write for good: closing the socket ends it, and with it every call waiting on the connection.
template <class Ws>
void StreamSession<Ws>::on_write_deadline(boost::system::error_code ec) {
  if (ec == net::error::operation_aborted || !write_in_flight_ || broken_) return;
  if (write_deadline_.expiry() > std::chrono::steady_clock::now()) return;  // re-armed meanwhile
  write_timed_out_ = true;
  KLOG_WARN(kTarget, "A write of connection {} did not end within {} ms", fmt_id(id_),
            send_timeout().count());
  fail_connection("send timed out");
}

// Closes the socket: pending reads and writes end with an error, queued writes never start.
template <class Ws>
void StreamSession<Ws>::fail_connection(const std::string& reason) {
  if (!broken_) {
    broken_ = true;
    KLOG_DEBUG(kTarget, "Closing the socket of connection {}: {}", fmt_id(id_), reason);
    forget_socket();
    beast::close_socket(beast::get_lowest_layer(*ws_));
  }
  // The write in flight (the front) completes through on_write; the rest never start.
  const std::size_t keep = write_in_flight_ ? 1 : 0;
  while (writes_.size() > keep) {
    writes_.back().op->complete(write_failure_text("connection closed: ", reason));
    writes_.pop_back();
  }
}

template <class Ws>
void StreamSession<Ws>::settle_writes() {
  write_in_flight_ = false;
  while (!writes_.empty()) {
    writes_.front().op->complete(write_failure_text("connection closed"));
    writes_.pop_front();
  }
}

template <class Ws>
void StreamSession<Ws>::start_close() {
  if (close_started_ || broken_ || !ws_->is_open()) return;
  close_started_ = true;
  ws_->async_close(websocket::close_reason{}, [self = shared_from_this()](boost::system::error_code ec) {
    if (ec && ec != websocket::error::closed)
      KLOG_DEBUG(kTarget, "Couldn't shut down WS connection for SDK {}: {}", fmt_id(self->id()),
                 ec.message());
  });
  close_deadline_.expires_after(kCloseLimit);
  close_deadline_.async_wait(
      [self = std::static_pointer_cast<StreamSession>(shared_from_this())](boost::system::error_code ec) {
        if (ec == net::error::operation_aborted || self->reader_done_ || self->broken_) return;
        KLOG_DEBUG(kTarget, "The closing handshake of connection {} did not end within {} s",
                   fmt_id(self->id()), kCloseLimit.count());
        self->fail_connection("closing handshake timed out");
      });
}

template <class Ws>
void StreamSession<Ws>::retire_stream() {
  write_deadline_.cancel();
  close_deadline_.cancel();
  websocket::stream_base::timeout off{};
  off.handshake_timeout = websocket::stream_base::none();
  off.idle_timeout = websocket::stream_base::none();
  off.keep_alive_pings = false;
  ws_->set_option(off);
  forget_socket();
  beast::close_socket(beast::get_lowest_layer(*ws_));
}

// --- opening -----------------------------------------------------------------------------------

// The TCP connect of an attempt; the error text on failure. Each socket it makes is closed in a
// fork's child from then on, under the opening (finish_opening enters it under the session too).
template <class Ws>
Awaitable<std::optional<std::string>> connect_tcp(Opening& opening, Ws& ws,
                                                  const tcp::resolver::results_type& addresses) {
  auto& stream = beast::get_lowest_layer(ws);
  stream.expires_after(kHandshakeTimeout);
  const auto ec = co_await connect_to_first(stream, addresses, opening.sockets);
  if (ec) co_return "IO error: " + ec.message();
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return std::nullopt;
}

// The WebSocket handshake over a connected (and, for TLS, secured) stream, and the session over it.
template <class Ws>
Awaitable<Attempt> finish_opening(Opening& opening, std::unique_ptr<Ws> ws, const ParsedUrl& url,
                                  std::shared_ptr<void> tls_context) {
  beast::get_lowest_layer(*ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws->set_option(timeouts);
  // The reader's buffer holds the limit on incoming messages (it tells a message too large apart
  // from the connection's end, where the stream's own limit would leave only the error of its
  // closing).
  ws->read_message_max(0);
  ws->auto_fragment(false);  // every message goes out as one frame
  websocket::response_type response;
  auto [ec] = co_await ws->async_handshake(response, url.host_header, url.target, kTuple);
  if (!ec) {
    auto session = std::make_shared<StreamSession<Ws>>(opening.core, opening.config, std::move(ws),
                                                       std::move(tls_context));
    // Before the opening's entry goes: the socket is never out of the list.
    session->enter_fork_closed_socket();
    co_return session;
  }
  if (ec == websocket::error::upgrade_declined) {
    const unsigned status = response.result_int();
    auto answer = fmt::format("HTTP error: {} {}", status, std::string(response.reason()));
    if (status >= 300 && status <= 399) {
      if (auto location = response.find(beast::http::field::location); location != response.end())
        co_return Redirect{std::string(location->value()), std::move(answer)};
    }
    co_return answer;
  }
  co_return "WebSocket protocol error: " + ec.message();
}

}  // namespace kavro::transport::detail

#include "transport/https_client.h"

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "transport/coroutine_executor.h"
#include "transport/name_lookup.h"
#include "transport/tcp_connect.h"
#include "transport/tls.h"
#include "util/interrupt.h"
#include "util/process_exit.h"
#include "util/process_fork.h"
#include "util/system_failure.h"

// g++ 12 pairs the sized operator delete of Asio's coroutine frames with the wrong allocation
// function once it inlines them (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace kavro::transport {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(kUseAwaitable);

// One exchange; lives on the caller's stack and is touched only by the caller's thread, which is
// the only thread running the io_context.
struct Exchange {
  Exchange(net::io_context& ioc, ssl::context& tls, const util::Url& url)
      : ioc(ioc), url(url), stream(ioc, tls) {}

  net::io_context& ioc;
  const util::Url& url;
  beast::ssl_stream<beast::tcp_stream> stream;
  HttpsFailure::Stage stage = HttpsFailure::Stage::Request;
  std::optional<std::expected<HttpsReply, HttpsFailure>> result;

  void fail(std::string text) {
    result = std::unexpected(HttpsFailure{stage, HttpsFailure::End::Failed, std::move(text)});
  }
  // The end of the exchange's coroutine: an exception ended it (memory that ran out while it ran,
  // or a fault), which fails the exchange as the connect's coroutine fails its connect.
  void ended(const std::exception_ptr& thrown) {
    if (!thrown || result) return;
    const auto text = util::system_failure_text(thrown);
    fail(fmt::format("request to {} failed: {}", url.text, text.value_or("internal error")));
  }
};

Awaitable<void> run(Exchange& x, const ForkClosedSockets& sockets, tcp::resolver::results_type addresses,
                    http::request<http::string_body> request) {
  const std::string host = x.url.bare_host();
  const std::string port = std::to_string(*x.url.port_or_default());
  auto& tcp_stream = beast::get_lowest_layer(x.stream);
  if (const auto ec = co_await connect_to_first(tcp_stream, addresses, sockets); ec) {
    x.fail(fmt::format("error connecting to {}:{}: {}", host, port, ec.message()));
    co_return;
  }
  SSL* ssl = x.stream.native_handle();
  // A name that OpenSSL could not take ends the exchange before its handshake: its peer would not be
  // checked.
  if (auto named = set_tls_peer_host(ssl, host); !named) {
    x.fail(std::move(named.error()));
    co_return;
  }
  errno = 0;
  if (auto [ec] = co_await x.stream.async_handshake(ssl::stream_base::client, kTuple); ec) {
    x.fail(tls_handshake_error_text(ssl, ec));
    co_return;
  }
  if (auto [ec, n] = co_await http::async_write(x.stream, request, kTuple); ec) {
    x.fail("error sending request: " + ec.message());
    co_return;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  if (auto [ec, n] = co_await http::async_read_header(x.stream, buffer, parser, kTuple); ec) {
    x.fail("error reading the reply: " + ec.message());
    co_return;
  }
  const auto& head = parser.get();
  if (head.result_int() >= 400) {
    x.stage = HttpsFailure::Stage::Status;
    x.fail(fmt::format("HTTP status {} {} for url ({})", head.result_int(), std::string(head.reason()),
                       x.url.text));
    co_return;
  }
  x.stage = HttpsFailure::Stage::Body;
  if (auto [ec, n] = co_await http::async_read(x.stream, buffer, parser, kTuple); ec) {
    x.fail("error reading the reply body: " + ec.message());
    co_return;
  }
  auto reply = parser.release();
  x.result = HttpsReply{reply.result_int(), std::move(reply.body())};
  boost::system::error_code ignored;
  tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

std::unexpected<HttpsFailure> ended_by_exit(HttpsFailure::Stage stage, const util::Url& url) {
  return std::unexpected(HttpsFailure{stage, HttpsFailure::End::Exit,
                                      fmt::format("request to {} ended by the process's exit", url.text)});
}

std::unexpected<HttpsFailure> ended_by_fork(HttpsFailure::Stage stage) {
  return std::unexpected(HttpsFailure{stage, HttpsFailure::End::Forked, {}});
}

// An exchange that ran out of time, or whose caller was interrupted (`interrupted`), at `stage`.
std::unexpected<HttpsFailure> cut_short(HttpsFailure::Stage stage, const util::Url& url, bool interrupted) {
  using Stage = HttpsFailure::Stage;
  if (interrupted)
    return std::unexpected(HttpsFailure{stage, HttpsFailure::End::Interrupted,
                                        fmt::format("request to {} interrupted", url.text)});
  std::string text = stage == Stage::Body ? fmt::format("reading the reply body from {} timed out", url.text)
                                          : fmt::format("request to {} timed out", url.text);
  return std::unexpected(HttpsFailure{stage, HttpsFailure::End::TimedOut, std::move(text)});
}

}  // namespace

std::expected<HttpsReply, HttpsFailure> https_post(const util::Url& url, std::string_view content_type,
                                                   std::string body, std::chrono::milliseconds timeout) {
  using Stage = HttpsFailure::Stage;
  if (url.scheme != "https" || !url.host || !url.port_or_default()) {
    return std::unexpected(
        HttpsFailure{Stage::Request, HttpsFailure::End::Failed, "URL scheme is not https: " + url.text});
  }
  // Once the process's exit has begun, nothing begins: no lookup, no thread.
  if (util::exit_begun()) return ended_by_exit(Stage::Request, url);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string host = url.bare_host();
  // Looked up on a thread of its own, which this thread leaves behind when the exchange runs out of
  // time or its caller is interrupted; before anything of OpenSSL, so that a name the system's
  // resolver does not answer holds up no exit.
  auto addresses = look_up(host, std::to_string(*url.port_or_default()), deadline);
  if (!addresses) {
    const auto error = addresses.error();
    if (error == net::error::operation_aborted && util::waits_ended() == util::WaitEnd::Forked)
      return ended_by_fork(Stage::Request);
    if (error == net::error::operation_aborted || error == net::error::timed_out)
      return cut_short(Stage::Request, url, error == net::error::operation_aborted);
    return std::unexpected(HttpsFailure{Stage::Request, HttpsFailure::End::Failed,
                                        fmt::format("error resolving {}: {}", host, error.message())});
  }

  // The io_context, and the reactor that the exchange's stream makes on it (an epoll and an eventfd
  // descriptor), may find the system out of descriptors or memory: the exchange fails with the
  // system's reason, as when its socket cannot be made (connect_to_first). Any other exception is
  // a fault and goes on.
  const auto refused = [&](const std::exception_ptr& thrown) {
    auto text = util::system_failure_text(thrown);
    if (!text) std::rethrow_exception(thrown);
    return std::unexpected(
        HttpsFailure{Stage::Request, HttpsFailure::End::Failed,
                     fmt::format("error connecting to {}:{}: {}", host, *url.port_or_default(), *text)});
  };
  // On the heap, to be left as they are in a fork's child (below).
  std::unique_ptr<net::io_context> ioc;
  try {
    ioc = std::make_unique<net::io_context>(1);
  } catch (const std::exception&) {
    return refused(std::current_exception());
  }
  // The process's exit stops the io_context: the exchange below ends at once.
  const util::OpensslUse use(util::OpensslUser::Call, [ioc = ioc.get()] { ioc->stop(); });
  if (!use) return ended_by_exit(Stage::Request, url);
  // The exchange's socket is closed in a fork's child from the moment it is made until it is closed
  // (the exchange goes first).
  const ForkClosedSockets sockets;
  std::expected<std::unique_ptr<ssl::context>, std::string> tls;
  std::unique_ptr<Exchange> exchange;
  // The TLS context and the exchange are made and freed outside the exchange's event loop: brief
  // work of OpenSSL, which a fork waits for (util/process_fork.h). Freed first of all.
  struct Release {
    std::expected<std::unique_ptr<ssl::context>, std::string>& tls;
    std::unique_ptr<Exchange>& exchange;
    ~Release() {
      const util::ForkSection section(util::SectionKind::Work);
      exchange.reset();
      if (tls) tls->reset();
    }
  } release{tls, exchange};
  std::optional<std::string> unmade;  // the text of an exchange that its SSL could not be made for
  try {
    const util::ForkSection section(util::SectionKind::Work);
    tls = make_tls_client_context();
    errno = 0;
    try {
      if (tls) exchange = std::make_unique<Exchange>(*ioc, **tls, url);
    } catch (const boost::system::system_error&) {
      // OpenSSL could not make the exchange's SSL (Asio's engine throws then).
      unmade = tls_step_memory_failure();
      if (!unmade) throw;
    }
    if (exchange) {
      if (auto made = check_tls_stream(exchange->stream.native_handle()); !made)
        unmade = std::move(made.error());
    }
  } catch (const std::exception&) {
    return refused(std::current_exception());
  }
  if (!tls || unmade) {
    if (util::exit_begun()) return ended_by_exit(Stage::Request, url);
    return std::unexpected(
        HttpsFailure{Stage::Request, HttpsFailure::End::Failed, unmade ? *unmade : tls.error()});
  }

  http::request<http::string_body> request{http::verb::post, url.target(), 11};
  request.set(http::field::host, url.port ? *url.host + ":" + std::to_string(*url.port) : *url.host);
  request.set(http::field::content_type, content_type);
  request.body() = std::move(body);
  request.prepare_payload();

  try {
    net::co_spawn(*ioc, run(*exchange, sockets, std::move(*addresses), std::move(request)),
                  [x = exchange.get()](std::exception_ptr thrown) { x->ended(thrown); });
  } catch (const std::exception&) {
    return refused(std::current_exception());
  }
  // The fork parks this thread between two handlers of the exchange (util/process_fork.h).
  const auto running = [&ioc] {
    return util::RunningLoop([ioc = ioc.get()](void (*park)()) { net::post(*ioc, park); });
  };
  const util::WaitEnd end = util::wait_interruptibly(deadline - std::chrono::steady_clock::now(),
                                                     [&](std::chrono::nanoseconds slice) {
                                                       const util::RunningLoop loop = running();
                                                       ioc->run_for(slice);
                                                       return ioc->stopped();
                                                     });
  const Stage stage = exchange->stage;
  if (end == util::WaitEnd::Forked) {
    // A signal handler forked during the exchange and this is the child: the io_context shares its
    // event queue with the parent's, whose exchange goes on over the same socket.
    util::leave_to_parent(std::move(exchange), std::move(ioc), std::move(*tls));
    return ended_by_fork(stage);
  }
  // A handshake that the exit cut short (its trust store's reading ends as the exit begins).
  if (exchange->result && !*exchange->result && util::exit_begun()) return ended_by_exit(stage, url);
  if (exchange->result) return std::move(*exchange->result);

  // Out of time, interrupted or ended by the exit: close everything the coroutine may wait on and
  // let it finish with the errors.
  net::post(*ioc, [&exchange] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(exchange->stream).socket().close(ignored);
  });
  ioc->restart();
  {
    const util::RunningLoop loop = running();
    ioc->run();
  }
  if (use.cancelled()) return ended_by_exit(stage, url);
  return cut_short(stage, url, end == util::WaitEnd::Interrupted);
}

}  // namespace kavro::transport

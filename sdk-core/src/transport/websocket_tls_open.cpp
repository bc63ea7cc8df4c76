// Opening a connection over TLS ("wss"): TCP connect, TLS and WebSocket handshakes. Apart from the
// session's own instantiation (websocket_tls.cpp): the two are the heaviest code of the library to
// compile and build in parallel.
#include "transport/tls.h"
#include "transport/websocket_tls.h"
#include "util/process_exit.h"

#include <cerrno>

namespace kavro::transport::detail {

Awaitable<Attempt> open_tls(Opening& opening, const ParsedUrl& url,
                            const tcp::resolver::results_type& addresses) {
  // One use of OpenSSL from the context to the session that takes the stream over: the process's
  // exit stops the connect's io_context, and this attempt ends with the frame that holds what it
  // made (the use goes last). The lookup before it is no part of it.
  const util::OpensslUse use(util::OpensslUser::Call, [core = opening.core.get()] { core->ioc.stop(); });
  // Refused: the exit has begun (websocket_connect tells the caller so, whatever the text).
  if (!use) co_return std::string("WebSocket connect failed: the process is exiting");
  auto context = make_tls_client_context();
  if (!context) co_return context.error();
  std::shared_ptr<ssl::context> shared_context = std::move(*context);
  std::unique_ptr<TlsWs> ws;
  errno = 0;
  try {
    ws = std::make_unique<TlsWs>(opening.core->strand, *shared_context);
  } catch (const boost::system::system_error&) {
    // OpenSSL could not make the connection's SSL (Asio's engine throws then).
    if (auto text = tls_step_memory_failure()) co_return std::move(*text);
    throw;
  }
  SSL* ssl = ws->next_layer().native_handle();
  if (auto made = check_tls_stream(ssl); !made) co_return std::move(made.error());
  // The peer's name before anything goes out: a connect whose name OpenSSL could not take goes no
  // further, as its peer would not be checked.
  if (auto named = set_tls_peer_host(ssl, url.host); !named) co_return std::move(named.error());
  if (auto error = co_await connect_tcp(opening, *ws, addresses)) co_return std::move(*error);

  // Asio asks OpenSSL to free a connection's record buffers whenever they run empty, which costs
  // three allocations of a TLS record's size for every request and reply; one connection keeps them.
  SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  beast::get_lowest_layer(*ws).expires_after(kHandshakeTimeout);
  errno = 0;
  auto [ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (ec) co_return tls_handshake_error_text(ssl, ec);
  co_return co_await finish_opening(opening, std::move(ws), url, std::move(shared_context));
}

}  // namespace kavro::transport::detail

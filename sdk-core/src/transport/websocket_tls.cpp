// Connections over TLS ("wss"): the session's stream-dependent half for this one stream type.
#include "transport/tls.h"
#include "transport/websocket_stream_session.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kavro::transport::detail {

namespace ssl = boost::asio::ssl;

// asio's TLS stream rather than beast::ssl_stream, whose teardown overloads clang finds ambiguous.
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

template class StreamSession<TlsWs>;

net::awaitable<Attempt> open_tls(Opening& opening, const ParsedUrl& url,
                                 const tcp::resolver::results_type& addresses) {
  auto context = make_tls_client_context();
  if (!context) co_return context.error();
  std::shared_ptr<ssl::context> shared_context = std::move(*context);
  auto ws = std::make_unique<TlsWs>(opening.core->strand, *shared_context);
  if (auto error = co_await connect_tcp(*ws, addresses)) co_return std::move(*error);

  SSL* ssl = ws->next_layer().native_handle();
  set_tls_peer_host(ssl, url.host);
  beast::get_lowest_layer(*ws).expires_after(kHandshakeTimeout);
  auto [ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (ec) co_return tls_handshake_error_text(ssl, ec.message());
  co_return co_await finish_opening(opening, std::move(ws), url, std::move(shared_context));
}

}  // namespace kavro::transport::detail

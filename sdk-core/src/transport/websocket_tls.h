#pragma once
// The TLS stream of a "wss" connection, for the two sources that compile its code.

#include "transport/websocket_stream_session.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kavro::transport::detail {

namespace ssl = boost::asio::ssl;

// asio's TLS stream rather than beast::ssl_stream, whose teardown overloads clang finds ambiguous.
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Instantiated in websocket_tls.cpp.
extern template class StreamSession<TlsWs>;

}  // namespace kavro::transport::detail

// Connections over plain TCP ("ws"): the session's stream-dependent half for this one stream type.
#include "transport/websocket_stream_session.h"

namespace kavro::transport::detail {

using PlainWs = websocket::stream<beast::tcp_stream>;

template class StreamSession<PlainWs>;

Awaitable<Attempt> open_plain(Opening& opening, const ParsedUrl& url,
                              const tcp::resolver::results_type& addresses) {
  KLOG_WARN(kTarget, "Connecting without TLS to {}:{}", url.host, url.port);
  auto ws = std::make_unique<PlainWs>(opening.core->strand);
  if (auto error = co_await connect_tcp(opening, *ws, addresses)) co_return std::move(*error);
  co_return co_await finish_opening(opening, std::move(ws), url, {});
}

}  // namespace kavro::transport::detail

// The session's stream-dependent half for connections over TLS ("wss").
#include "transport/websocket_tls.h"

namespace kavro::transport::detail {

template class StreamSession<TlsWs>;

}  // namespace kavro::transport::detail

#pragma once
// The incoming-message handler: one thread per connection, the only consumer of the connection's
// transport channel. It routes every text the gateway sends: replies to the waiting calls, the
// login nonce to the connector's nonce slot, pushed order reports, changes and fills to the user's
// callbacks, API-key notices and missed pongs to the event listener. When its connection ends it
// fails the waiting calls and reports the disconnect, unless the connection was already replaced
// or the gateway closed it after rejecting a login nonce.
//
// Threads: runs on its own detached thread (started by ws_connect); never takes the connector
// mutex. Locks: the generation mutex (nonce step and exit) and, under it, the nonce-slot mutex or
// the registry mutex; the registry mutex alone when it resolves a reply.
//
// It never ends because of one message: a text that fails to classify is logged and dropped (a
// broken reply that names its call fails that call instead), an unreadable push is logged and
// dropped, and a failure inside the routing of one text is logged and the loop goes on.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "kavro/callback_message.h"
#include "kavro/kavro_sdk/event.h"
#include "kavro/ws_connector.h"
#include "transport/websocket_connection.h"
#include "util/channel.h"

namespace kavro {

struct HandlerInputs {
  Receiver<HandlerStop> stop;  // a message, or every sender gone, means stop
  Receiver<transport::TransportMessage> transport;
  std::shared_ptr<ConnectorShared> shared;  // connected flag, registry, nonce slot, generation
  // Shut down when the thread leaves; may be empty where there is no socket (tests).
  std::shared_ptr<transport::WebSocketConnection> connection;
  kavro_sdk::SdkEventSender events;
  CallbackSender callbacks;
  std::uint64_t own_generation = 0;
  std::optional<std::uint32_t> connection_number;
  std::chrono::nanoseconds receive_timeout = kSdkCallTimeout;
};

// The thread body: routes transport messages until its stop channel speaks, the connection ends,
// the transport channel closes or the receive time-out passes; then the exit sequence.
void handle_incoming_messages(HandlerInputs inputs);

}  // namespace kavro

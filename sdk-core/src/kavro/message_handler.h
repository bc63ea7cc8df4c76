#pragma once
// The incoming-message handler of one connection, in two parts.
//
// The reply router (make_reply_router) is the connection's transport sink: it runs on the
// connection's I/O thread, classifies every text once and hands a reply (or the error of a broken
// reply that names its call) straight to the waiting call through the registry, so a reply
// crosses one thread on its way from the socket to its caller. Everything else (system messages,
// pushes, notices, texts that do not classify, missed pongs, the end of the connection) goes on,
// already classified and in arrival order, to the handler thread.
//
// The handler thread (handle_incoming_messages) routes the rest: the login nonce to the
// connector's nonce slot, pushed order reports, changes and fills to the user's callbacks, API-key
// notices and missed pongs to the event listener. When its connection ends it fails the waiting
// calls and reports the disconnect, unless the connection was already retired (a reconnect or a
// disconnect took it out of service) or the gateway closed it after rejecting a login nonce.
//
// Threads: the router runs on the I/O thread and takes only the registry mutex and channel
// locks; it never blocks, never runs user code and never takes the connector mutex. The handler
// thread (a std::jthread that ws_connect starts and the connector joins) never takes the connector
// mutex either. Locks of the handler thread: the generation mutex (nonce step and exit) and, under
// it, the nonce-slot mutex or the registry mutex; as it ends, the handlers mutex alone.
//
// Neither part ends because of one message: a text that fails to classify is logged and dropped (a
// broken reply that names its call fails that call instead), an unreadable push is logged and
// dropped, and a failure inside the handler thread's routing of one text (no memory) is logged and
// the routing goes on. A failure inside the router's handling of a text on the I/O thread, which may
// lose a reply, fails the connection instead: every call waiting on it ends, none waits for ever.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kavro/callback_message.h"
#include "kavro/classify.h"
#include "kavro/sdk_event.h"
#include "kavro/ws_connector.h"
#include "transport/websocket_connection.h"
#include "util/channel.h"

namespace kavro {

// A text that the reply router has classified and left to the handler thread.
struct ClassifiedText {
  std::expected<IncomingMessage, KavroError> message;
  std::string text;  // kept only when the text did not classify, for the error's log line
};

// What the handler thread receives: texts already classified by the reply router, missed pongs
// and the end of the connection.
using HandlerMessage = std::variant<ClassifiedText, transport::PongMissed, transport::Shutdown>;

struct HandlerInputs {
  Receiver<HandlerStop> stop;  // a message, or every sender gone, means stop
  Receiver<HandlerMessage> transport;
  std::shared_ptr<ConnectorShared> shared;  // connected flag, registry, nonce slot, generation
  // Shut down when the thread leaves; may be empty where there is no socket (tests).
  std::shared_ptr<transport::WebSocketConnection> connection;
  SdkEventSender events;
  CallbackSender callbacks;
  std::uint64_t own_generation = 0;
  std::optional<std::uint32_t> connection_number;
  std::chrono::nanoseconds receive_timeout = kSdkCallTimeout;
  // Shared with the connection's reply router and the connector.
  std::shared_ptr<ConnectionMarks> marks = std::make_shared<ConnectionMarks>();
};

// The transport sink of one connection (see above). `handler` is the sending end of the handler
// thread's channel; once that thread has gone, the router refuses every message, so the reader
// leaves as it does when a hand-over fails.
std::shared_ptr<transport::TransportSink> make_reply_router(std::shared_ptr<ConnectorShared> shared,
                                                            std::shared_ptr<ConnectionMarks> marks,
                                                            Sender<HandlerMessage> handler);

// The thread body: routes transport messages until its stop channel speaks, the connection ends,
// the transport channel closes or the receive time-out passes; then the exit sequence.
void handle_incoming_messages(HandlerInputs inputs);

}  // namespace kavro

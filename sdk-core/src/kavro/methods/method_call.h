#pragma once
// The method call: every request of the system reaches the gateway through it. It takes the next
// request id, writes the frame (kavro/methods/frame.h), registers the id with the waiting-call
// registry, hands the text to the connector's current connection and then either waits for the
// reply (call_method, call) or hands the sent call back at once (start_call).
// No caller waits for the write itself: its failure fails the connection and ends the call's wait.
//
// Threads: the caller holds the connector mutex for the whole call, the wait of a send-and-wait
// call included, so the requests of one connector go out one at a time (start_call: only
// up to the hand-over, the wait comes after the mutex). Prepare the request
// (writing and signing its parameter object) before taking the mutex where the caller can: the
// signature does not cover the request id. The reply is delivered by the incoming-message handler,
// which never takes the connector mutex.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "kavro/methods/frame.h"
#include "transport/waiting_call_registry.h"
#include "transport/websocket_connection.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro {
class WsConnector;
}

namespace kavro::methods {

// The connector's certificate (none: unsigned), for the record calls below.
CertificateSlot connector_certificate(const WsConnector& connector);

// Adds 1 to the connector's request-id counter and returns the value before (wrapping after
// 4294967295). The counter is never reset, not even by a reconnect.
std::uint32_t next_request_id(WsConnector& connector);

// How many requests the calling thread has handed to a connection so far (start_call); only the
// difference between two reads means anything. A call that fails on a failure of the system (no
// memory) tells by it whether one of its requests had left, which the gateway may have acted on.
std::uint64_t requests_handed_over() noexcept;
// The same for the requests that change state (RequestType::changes_state).
std::uint64_t state_changes_handed_over() noexcept;

// Whether a request left decides what its caller is told when no answer came, and one rule
// decides it for every request (wait_call): the frame written whole, or its write begun when the
// caller gave up waiting, counts as sent, and so does a frame handed to the connection when a fork
// ended the wait (in the child: the parent may still send it). A request that changes state
// (RequestType::changes_state: orders, reservations, transfers) is reported with it:
// ConnectionClosed, EndedByFork or Interrupted with `request_sent`, whose text tells the caller to
// look before sending it again, and a caller interrupted after it left warns
// (warn_if_interrupted_after_send). Any other request is reported as the plain ConnectionClosed,
// EndedByFork or Interrupted: asking it again is harmless.
//
// A call of the program that sends a request that changes state is a StateChangingCall: the
// catalogue's call of such a record (call, below) takes one, so every operation that sends one
// takes one from its caller, and the order path (kavro_sdk/order_command.h) is one. Whoever makes
// it answers for the call's end before its request was made: a fork that cuts short its wait for a
// lock there (the Python layer's SDK mutex) ends it in the child as a fork ends its wait for the
// reply, with GeneralError::state_change_ended_by_fork (the parent's same call goes on and may
// send the request), never as a call whose request did not leave.
class StateChangingCall {
 public:
  // `name`: the name the program calls it by ("Stock.transfer_stock"), which names it in the
  // warning of a call interrupted after its request left.
  explicit constexpr StateChangingCall(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// Send-and-wait: the reply body as parse_response hands it back, or the error (ConnectionClosed
// when not connected, or when the connection ended before the answer, the send's error, Timeout,
// an error the handler delivered for the reply, Interrupted, EndedByFork in a fork's child, or the
// status errors of parse_response); `request_sent` only for a request that changes state. A request type
// marked disconnect_on_error also passes every error to send_disconnect_event.
std::expected<util::Json, GeneralError> call_method(WsConnector& connector, PreparedRequest request);

// The warning of a call that changes state and whose caller was interrupted after its request
// left: "<tag><call> interrupted; " and the outcome-unknown text (target "client"), e.g.
// "[batch_cancel_order]: Futopt.batch_cancel_order interrupted; the request was sent ...". Nothing
// for any other error. `tag` is the call's own log tag, "[transfer_stock]: ", and `call` the name
// the program calls it by, "Stock.transfer_stock": several calls share a tag, and the reader of
// the log must find the one that may have been carried out.
void warn_if_interrupted_after_send(std::string_view tag, std::string_view call, const GeneralError& error);

// A request handed to the connection without waiting for its write: the waiter for its reply, and
// its frame, which may still be queued. Settled by wait_call, once.
struct CallInFlight {
  transport::ReplyWaiter reply;
  transport::QueuedFrame frame;
};

// Waits for the reply of `call` at most `timeout`, then settles its frame, so that a call that has
// ended never has its request written later: a reply (or an error delivered for the call) shows
// the request arrived, and a frame not begun is dropped; without one (time-out, connection gone)
// the frame is withdrawn, which fails the connection when its write is under way. The end of the
// connection is ConnectionClosed, `request_sent` when the frame had been written whole. A wait its
// caller interrupted (util/interrupt.h) drops a frame not begun and leaves one under way to finish:
// it ends with Interrupted, `request_sent` when the frame had begun to go out. A wait whose check
// forked ends in the child with EndedByFork, `request_sent`: the frame is the parent's, which may
// send it, and is left to it untouched.
transport::CallReply wait_call(CallInFlight& call, std::chrono::nanoseconds timeout);

// Send-only: the call handed to the connection (the caller does not wait for the write), or the
// error of the steps before the send. The caller waits with wait_call and judges the value with
// parse_response. A write that fails fails the connection and ends the call's wait with the send's
// error.
std::expected<CallInFlight, GeneralError> start_call(WsConnector& connector, PreparedRequest request);

// The same calls from a record, prepared with the connector's certificate (under the caller's
// connector mutex; prepare_request first to sign outside it).
template <util::Record R>
std::expected<util::Json, GeneralError> call_method(WsConnector& connector, const RequestType& type,
                                                    const R& record) {
  return call_method(connector, prepare_request(type, record, connector_certificate(connector)));
}

template <util::Record R>
std::expected<CallInFlight, GeneralError> start_call(WsConnector& connector, const RequestType& type,
                                                     const R& record) {
  return start_call(connector, prepare_request(type, record, connector_certificate(connector)));
}

// Send-and-wait for a catalogue record, or a command of one, by the request type declared for it
// (kRequestType, beside its field table): the request catalogue's one call. A record whose request
// changes state goes out only for a StateChangingCall.
template <util::Record R>
  requires(!kRequestType<R>.operation.empty() && !kRequestType<R>.changes_state)
std::expected<util::Json, GeneralError> call(WsConnector& connector, const R& record) {
  return call_method(connector, kRequestType<R>, record);
}

template <util::Record R>
  requires(kRequestType<R>.changes_state)
std::expected<util::Json, GeneralError> call(WsConnector& connector, const R& record,
                                             const StateChangingCall& /*caller*/) {
  return call_method(connector, kRequestType<R>, record);
}

}  // namespace kavro::methods

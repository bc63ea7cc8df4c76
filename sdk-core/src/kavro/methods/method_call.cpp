#include "kavro/methods/method_call.h"

#include <string>
#include <utility>

#include "kavro/reply_status.h"
#include "kavro/ws_connector.h"
#include "logging/log.h"
#include "util/process_fork.h"
#include "util/text.h"

namespace kavro::methods {

CertificateSlot connector_certificate(const WsConnector& connector) {
  return connector.certificate();
}

namespace {

constexpr std::string_view kTarget = kWsConnectorTarget;
constexpr std::size_t kTextFormPreviewChars = 400;

// The first `count` characters (not bytes) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    char32_t ignored;
    pos += util::utf8_decode(text, pos, ignored);
  }
  return text.substr(0, pos);
}

// What the caller of a request of `type` is told of `error`: whether the request had left only
// when the request changes state.
GeneralError reported(const RequestType& type, GeneralError error) {
  if (type.changes_state) return error;
  if (error.is<ConnectionClosed>()) return GeneralError(ConnectionClosed{});
  if (error.is<EndedByFork>()) return GeneralError::ended_by_fork();
  if (error.is<Interrupted>()) return GeneralError(Interrupted{});
  return error;
}

}  // namespace

namespace {
thread_local std::uint64_t t_requests_handed_over = 0;
thread_local std::uint64_t t_state_changes_handed_over = 0;
}  // namespace

std::uint32_t next_request_id(WsConnector& connector) {
  return connector.shared()->request_id.fetch_add(1);
}

std::uint64_t requests_handed_over() noexcept {
  return t_requests_handed_over;
}

std::uint64_t state_changes_handed_over() noexcept {
  return t_state_changes_handed_over;
}

// The connected check, id, frame, debug line, registration, and the frame handed to the connection.
// The caller waits only for the reply (wait_call): one wake-up less per call than waiting for the
// write as well.
std::expected<CallInFlight, GeneralError> start_call(WsConnector& connector, PreparedRequest request) {
  // A request that could not be signed never goes out.
  if (request.signing_failure) return std::unexpected(std::move(*request.signing_failure));
  // A call its caller has already interrupted sends nothing more, nor does one that goes on in a
  // fork's child.
  if (auto ended = GeneralError::of_ended_call()) return std::unexpected(std::move(*ended));
  const auto& connection = connector.connection();
  if (!connector.connected() || !connection) return std::unexpected(GeneralError(ConnectionClosed{}));
  std::string call_id = std::to_string(next_request_id(connector));
  std::string text = frame_text(request, call_id);
  if (request.type->secret_keys.empty()) {
    KLOG_DEBUG(kTarget, "[method call] = {}", text);
  } else {
    KLOG_DEBUG(kTarget, "[method call] = {}", frame_log_text(request, call_id));
  }
  transport::ReplyWaiter reply = connector.registry().register_call(std::move(call_id));
  // The connection may have ended since the check above, its waiting calls failed before this one
  // was registered: nothing would ever end this call's wait.
  if (!connector.connected()) {
    connector.registry().deregister_call(reply);
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  auto frame = transport::websocket_queue(*connection, std::move(text), reply.failure_route());
  if (!frame) {
    connector.registry().deregister_call(reply);
    return std::unexpected(std::move(frame.error()));
  }
  ++t_requests_handed_over;
  if (request.type->changes_state) ++t_state_changes_handed_over;
  return CallInFlight{std::move(reply), std::move(*frame)};
}

std::expected<util::Json, GeneralError> call_method(WsConnector& connector, PreparedRequest request) {
  auto outcome = [&]() -> std::expected<util::Json, GeneralError> {
    auto call = start_call(connector, request);
    if (!call) return std::unexpected(std::move(call.error()));
    KLOG_TRACE(kTarget, "sent method call to browser via websocket");
    const std::string_view text_form =
        request.text_form ? std::string_view(*request.text_form) : std::string_view();
    KLOG_TRACE(kTarget, "waiting for response from call registry: {} {}", call->reply.call_id(),
               first_chars(text_form, kTextFormPreviewChars));
    transport::CallReply reply = wait_call(*call, connector.call_timeout());
    KLOG_TRACE(kTarget, "received response for: {} {}", call->reply.call_id(), text_form);
    if (!reply) return std::unexpected(reported(*request.type, std::move(reply.error())));
    return parse_response(std::move(*reply).take_json());
  }();
  if (!outcome && request.type->disconnect_on_error) send_disconnect_event(connector, outcome.error());
  return outcome;
}

transport::CallReply wait_call(CallInFlight& call, std::chrono::nanoseconds timeout) {
  transport::CallReply reply = transport::wait_reply(call.reply, timeout);
  if (!reply && reply.error().is<EndedByFork>()) {
    // A signal handler forked during the wait and this is the child: the frame is the parent's,
    // which may send it (or has), so its outcome is unknown here.
    util::leave_to_parent(std::move(call.frame));
    return std::unexpected(GeneralError::state_change_ended_by_fork());
  }
  if (!reply && reply.error().is<Interrupted>()) {
    // The caller gave up: a frame still queued never goes out, one under way is left to finish (the
    // connection stays for the next call), and the gateway's answer to it will be dropped.
    return std::unexpected(GeneralError(Interrupted{.request_sent = !call.frame.drop_if_unsent()}));
  }
  const bool answered = reply || !(reply.error().is<Timeout>() || reply.error().is<ConnectionClosed>());
  if (answered) {
    call.frame.drop_if_unsent();
    return reply;
  }
  call.frame.withdraw();
  // A request that went out may have been carried out: its caller must not take the end of the
  // connection for a refusal and send it again blindly.
  if (reply.error().is<ConnectionClosed>() && call.frame.written())
    return std::unexpected(GeneralError(ConnectionClosed{.request_sent = true}));
  return reply;
}

void warn_if_interrupted_after_send(std::string_view tag, std::string_view call, const GeneralError& error) {
  const Interrupted* interrupted = error.get_if<Interrupted>();
  if (interrupted != nullptr && interrupted->request_sent)
    KLOG_WARN(kClientTarget, "{}{} interrupted; {}", tag, call, kOutcomeUnknownText);
}

}  // namespace kavro::methods

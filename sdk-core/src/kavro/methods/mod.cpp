#include "kavro/methods/mod.h"

#include <string>
#include <utility>

#include "kavro/types.h"
#include "logging/log.h"
#include "util/text.h"

namespace kavro::methods {

namespace {

constexpr std::string_view kTarget = kConnectorTarget;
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

struct Sent {
  std::string call_id;
  transport::PendingCall pending;
  transport::PostedFrame frame;  // set when the write was not waited for
};

enum class SendMode : std::uint8_t {
  WaitForWrite,  // returns once the frame is written: the caller may wait for the reply any time later
  Post,          // returns at once; the write's failure ends the call's wait, and the caller settles `frame`
};

// Steps shared by both families: connected check, id, frame, debug line, registration, send.
std::expected<Sent, GeneralError> send_request(WsConnector& connector, const PreparedRequest& request,
                                               SendMode mode) {
  const auto& connection = connector.connection();
  if (!connector.connected() || !connection) return std::unexpected(GeneralError(ConnectionClosed{}));
  std::string call_id = std::to_string(next_request_id(connector));
  const std::string text = frame_text(request, call_id);
  KLOG_DEBUG(kTarget, "[method call] = {}", frame_log_text(request, call_id));
  transport::PendingCall pending = connector.registry().register_call(call_id);
  if (mode == SendMode::Post) {
    auto posted = transport::websocket_post(*connection, text, pending.failure_route());
    if (!posted) {
      connector.registry().deregister_call(pending);
      return std::unexpected(std::move(posted.error()));
    }
    return Sent{std::move(call_id), std::move(pending), std::move(*posted)};
  }
  if (auto sent = transport::websocket_send(*connection, text); !sent) {
    connector.registry().deregister_call(pending);
    return std::unexpected(std::move(sent.error()));
  }
  return Sent{std::move(call_id), std::move(pending), {}};
}

}  // namespace

std::uint32_t next_request_id(WsConnector& connector) {
  return connector.shared()->request_id.fetch_add(1);
}

std::expected<util::Json, GeneralError> call_method(WsConnector& connector, PreparedRequest request) {
  auto outcome = [&]() -> std::expected<util::Json, GeneralError> {
    // The caller waits for the reply only, not for the write as well: one wake-up less per call.
    auto sent = send_request(connector, request, SendMode::Post);
    if (!sent) return std::unexpected(std::move(sent.error()));
    KLOG_TRACE(kTarget, "sent method call to browser via websocket");
    const std::string_view text_form =
        request.text_form ? std::string_view(*request.text_form) : std::string_view();
    KLOG_TRACE(kTarget, "waiting for response from call registry: {} {}", sent->call_id,
               first_chars(text_form, kTextFormPreviewChars));
    transport::CallReply reply = transport::wait_reply(sent->pending, connector.call_timeout());
    // A call that has ended never has its request written later. A reply shows the request
    // arrived; without one (time-out, connection gone) a write still under way fails the
    // connection.
    const bool answered = reply || !(reply.error().is<Timeout>() || reply.error().is<ConnectionClosed>());
    if (answered) {
      sent->frame.drop_if_unsent();
    } else {
      sent->frame.withdraw();
    }
    KLOG_TRACE(kTarget, "received response for: {} {}", sent->call_id, text_form);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return parse_response(std::move(*reply));
  }();
  if (!outcome && request.type->disconnect_on_error) send_disconnect_event(connector, outcome.error());
  return outcome;
}

std::expected<transport::PendingCall, GeneralError> call_method_async(WsConnector& connector,
                                                                      PreparedRequest request) {
  // The reply is waited for later, by the caller's own means: the write is waited for here.
  auto sent = send_request(connector, request, SendMode::WaitForWrite);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::move(sent->pending);
}

std::expected<util::Json, GeneralError> decode_reply(util::Json body) {
  return parse_response(std::move(body));
}

}  // namespace kavro::methods

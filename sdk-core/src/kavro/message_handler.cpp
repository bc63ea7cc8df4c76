#include "kavro/message_handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "kavro/classify.h"
#include "kavro/incoming_mask.h"
#include "kavro/reply_status.h"
#include "logging/log.h"
#include "logging/targets.h"
#include "util/json.h"

namespace kavro {

namespace {

constexpr std::string_view kCallerGone =
    "The kavro caller registered a call but then closed its receiving channel";
// Far beyond the SDK's own receive time-out and far inside the clock's range.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 100);

std::string debug_number(const std::optional<std::uint32_t>& number) {
  return number ? fmt::format("Some({})", *number) : std::string("None");
}

std::string debug_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

// A rejection's status code is a JSON integer, written as these digits in any body that has one;
// only such a body is parsed on this thread to look for it.
bool may_be_nonce_rejection(std::string_view body_text) {
  return body_text.find("1101") != std::string_view::npos || body_text.find("1102") != std::string_view::npos;
}

// Replies: the part of the routing that the reply router does on the I/O thread. True when
// `classified` was a reply, or the error of a broken reply that names its call, and has been handed
// to that call.
bool route_reply(ConnectorShared& shared, ConnectionMarks& marks,
                 std::expected<IncomingMessage, KavroError>& classified, std::string_view text) {
  auto resolve = [&](const std::string& call_id, transport::CallReply reply) {
    if (!shared.registry->resolve_call(call_id, std::move(reply)))
      KLOG_WARN(kWsConnectorTarget, "{}", kCallerGone);
  };
  if (classified) {
    if (classified->kind != IncomingMessage::Kind::Response) return false;
    // Marked before the reply is handed over: the caller that receives a rejection may act on the
    // connection at once.
    if (may_be_nonce_rejection(classified->body_text)) {
      auto body = util::parse_json(classified->body_text);
      if (body && check_nonce_rejection(*body)) marks.nonce_rejected.store(true);
    }
    resolve(classified->request_id, transport::ReplyBody(std::move(classified->body_text)));
    return true;
  }
  KavroError& error = classified.error();
  if (const auto* parse = error.get_if<KavroError::ResponseParseError>()) {
    if (!parse->call_id) return false;
    KLOG_ERROR(kWsConnectorTarget, "Response parse error: {} for message: {}", parse->err,
               masked_incoming_text(text));
    std::string call_id = *parse->call_id;
    resolve(call_id, std::unexpected(GeneralError(std::move(error))));
    return true;
  }
  if (const auto* protocol = error.get_if<KavroError::ResponseProtocalError>()) {
    std::string call_id = protocol->call_id;
    resolve(call_id, std::unexpected(GeneralError(std::move(error))));
    return true;
  }
  return false;
}

// Everything but replies, on the handler thread.
class Router {
 public:
  explicit Router(HandlerInputs& in) : in_(in) {}

  // A text the reply router passed on: never a reply, nor the error of one that names its call.
  void route(std::expected<IncomingMessage, KavroError> classified, std::string_view text) {
    if (!classified) {
      route_error(text, classified.error());
      return;
    }
    IncomingMessage& message = *classified;
    using Kind = IncomingMessage::Kind;
    switch (message.kind) {
      case Kind::Response:  // handled by the reply router
        break;
      case Kind::SystemMessage:
        KLOG_INFO(kNotifyTarget, "[notify] systen body={}", masked_body_text(message.body));
        KLOG_WARN(kWsConnectorTarget, "[ws system body]{}", masked_body_text(message.body));
        store_nonce(message.body);
        break;
      case Kind::StockFill:
        KLOG_INFO(kNotifyTarget, "[notify filled] body={}", masked_body_text(message.body));
        push(read_stock_fill_push(message.body), &CallbackMessage::stock_fill, "send filled response error");
        break;
      case Kind::StockOrderReport:
        KLOG_INFO(kNotifyTarget, "[notify] body={}", masked_body_text(message.body));
        push(read_stock_order_push(message.body), &CallbackMessage::stock_order_report,
             "send order response error");
        break;
      case Kind::StockOrderChange:
        KLOG_INFO(kNotifyTarget, "[notify order_change] body={}", masked_body_text(message.body));
        push(read_stock_order_push(message.body), &CallbackMessage::stock_order_change,
             "send order response error");
        break;
      case Kind::FutOptFill:
        KLOG_INFO(kNotifyTarget, "[notify filled] body={}", masked_body_text(message.body));
        push(read_futopt_fill_push(message.body), &CallbackMessage::futopt_fill,
             "send filled response error");
        break;
      case Kind::FutOptOrderReport:
        KLOG_INFO(kNotifyTarget, "[notify] body={}", masked_body_text(message.body));
        push(read_futopt_order_push(message.body), &CallbackMessage::futopt_order_report,
             "send order response error");
        break;
      case Kind::FutOptOrderChange:
        KLOG_INFO(kNotifyTarget, "[notify order_change] body={}", masked_body_text(message.body));
        push(read_futopt_order_push(message.body), &CallbackMessage::futopt_order_change,
             "send order response error");
        break;
      case Kind::CalendarNotice:
        break;
      case Kind::ApiKeyNotice:
        api_key_notice(message.body);
        break;
      case Kind::OtherNotice:
        KLOG_ERROR(kWsConnectorTarget, "notify else {}, need to handle", masked_body_text(message.body));
        break;
      case Kind::OtherMessage:
        KLOG_ERROR(kWsConnectorTarget, "ws else body = {}", masked_body_text(message.body));
        break;
    }
  }

 private:
  // The errors that name no call (those that do went to route_reply).
  void route_error(std::string_view text, const KavroError& error) {
    if (const auto* parse = error.get_if<KavroError::ResponseParseError>()) {
      KLOG_ERROR(kWsConnectorTarget, "Response parse error: {} for message: {}", parse->err,
                 masked_incoming_text(text));
      KLOG_ERROR(kWsConnectorTarget, "Could not extract call_id from message string: {}",
                 masked_incoming_text(text));
    } else {
      KLOG_ERROR(kWsConnectorTarget, "Incoming message isn't recognised as event or method response: {}",
                 masked_incoming_text(text));
    }
  }

  template <typename R>
  void push(std::expected<Pushed<R>, util::JsonError> read, CallbackMessage (*make)(const Pushed<R>&),
            std::string_view send_error) {
    if (!read) {
      // The notice is dropped: a record that does not read must not stop the routing of the
      // replies and notices behind it.
      KLOG_ERROR(kWsConnectorTarget, "push record read error: {}", read.error().message);
      return;
    }
    if (!in_.callbacks.send(make(*read))) KLOG_ERROR(kWsConnectorTarget, "{}", send_error);
  }

  // The nonce of a TAPassport message, stored only while this connection is the current one.
  void store_nonce(const util::Json& body) {
    std::lock_guard generation_lock(in_.shared->generation_mutex);
    if (!body.is_object()) return;
    auto passport = body.find("TAPassport");
    if (passport == body.end() || in_.shared->generation != in_.own_generation) return;
    NonceSlot slot = parse_nonce(*passport);
    const Nonce* nonce = std::get_if<Nonce>(&slot);
    KLOG_INFO(
        kWsConnectorTarget, "[nonce] TAPassport received, nonce present={}, nonceto={}", nonce != nullptr,
        nonce != nullptr && nonce->ttl_s ? fmt::format("Some({}s)", *nonce->ttl_s) : std::string("None"));
    {
      std::lock_guard nonce_lock(in_.shared->nonce_mutex);
      if (nonce != nullptr || !std::holds_alternative<Nonce>(in_.shared->nonce_slot)) {
        in_.shared->nonce_slot = std::move(slot);
      }
    }
    in_.shared->nonce_changed.notify_all();
  }

  void api_key_notice(const util::Json& body) {
    std::int64_t oxtp = 0;
    std::optional<std::string> aupt;
    if (body.is_object()) {
      if (auto it = body.find("_oxtp"); it != body.end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) {
          oxtp = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          oxtp = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
      }
      if (auto it = body.find("aupt"); it != body.end() && it->is_string()) aupt = it->get<std::string>();
    }
    KLOG_INFO(kNotifyTarget, "[notify apikey change] oxtp={}, aupt={}, body={}", oxtp, debug_text(aupt),
              masked_body_text(body));
    if (oxtp != 58 && oxtp != 78) return;
    if (!in_.events.send(SdkEvent::api_key_changed(std::move(aupt), oxtp == 78))) {
      KLOG_ERROR(kWsConnectorTarget, "send apikey revoked event error");
    }
  }

  HandlerInputs& in_;
};

// The connection's transport sink. Runs on the connection's I/O thread, one message at a time.
class ReplyRouter final : public transport::TransportSink {
 public:
  ReplyRouter(std::shared_ptr<ConnectorShared> shared, std::shared_ptr<ConnectionMarks> marks,
              Sender<HandlerMessage> handler)
      : shared_(std::move(shared)), marks_(std::move(marks)), handler_(std::move(handler)) {}

  bool deliver(transport::TransportMessage message) override {
    if (auto* pong = std::get_if<transport::PongMissed>(&message)) return handler_.send(*pong);
    if (auto* shutdown = std::get_if<transport::Shutdown>(&message)) return handler_.send(*shutdown);
    auto* text = &std::get<transport::Text>(message);
    // Once the handler thread has gone nothing of this connection is routed any more.
    if (!handler_.receiver_alive()) return false;
    // A failure from here on (no memory) may lose a reply, and its caller would wait for it: it
    // goes on to the connection, which fails (transport::detail::Session::deliver).
    auto classified = classify_incoming_message(text->text);
    // A reply goes to its caller before its line is logged: the line stays off the wait.
    const bool routed = route_reply(*shared_, *marks_, classified, text->text);
    try {
      std::string masked;
      KLOG_DEBUG(kWsConnectorTarget, "[ws response body]{}", masked_incoming_view(text->text, masked));
    } catch (const std::exception&) {
      log::detail::note_dropped();
    }
    if (routed) return true;
    ClassifiedText rest{std::move(classified), {}};
    if (!rest.message) rest.text = std::move(text->text);
    return handler_.send(std::move(rest));
  }

  void closed() override { handler_ = Sender<HandlerMessage>{}; }

 private:
  const std::shared_ptr<ConnectorShared> shared_;
  const std::shared_ptr<ConnectionMarks> marks_;
  Sender<HandlerMessage> handler_;
};

// Allocates nothing until the calls are ended (a thread of the library that runs out of memory
// here must still end them); the disconnect event is the only work that no memory can drop.
void exit_sequence(HandlerInputs& in) {
  KLOG_INFO(kWsConnectorTarget, "Shutting down message handling loop, send event to handler");
  if (in.connection) transport::websocket_shutdown(*in.connection);
  {
    std::lock_guard generation_lock(in.shared->generation_mutex);
    if (in.shared->generation != in.own_generation) {
      KLOG_INFO(kWsConnectorTarget, "replaced connection closed, skip disconnect handling");
      return;
    }
    in.shared->connected.store(false);
    in.shared->registry->cancel_outstanding_calls();
  }
  if (in.marks->nonce_rejected.load()) {
    KLOG_INFO(kWsConnectorTarget, "connection closed by server after nonce rejection, skip disconnect event");
    return;
  }
  try {
    if (!in.events.send(SdkEvent::disconnect(in.own_generation)))
      KLOG_ERROR(kWsConnectorTarget, "disconnect event send error");
  } catch (const std::exception& e) {
    KLOG_ERROR(kWsConnectorTarget, "disconnect event lost: {}", e.what());
  }
}

// The handler thread's loop: routes what comes until the stop channel speaks, the connection ends,
// the transport channel closes or the receive time-out passes.
void route_until_end(HandlerInputs& in, Router& router, std::chrono::nanoseconds receive_timeout);

}  // namespace

std::shared_ptr<transport::TransportSink> make_reply_router(std::shared_ptr<ConnectorShared> shared,
                                                            std::shared_ptr<ConnectionMarks> marks,
                                                            Sender<HandlerMessage> handler) {
  return std::make_shared<ReplyRouter>(std::move(shared), std::move(marks), std::move(handler));
}

void handle_incoming_messages(HandlerInputs in) {
  KLOG_TRACE(kWsConnectorTarget, "Inside handle_incoming_messages thread");
  if (!in.marks) in.marks = std::make_shared<ConnectionMarks>();
  Router router(in);
  const auto receive_timeout = std::clamp(in.receive_timeout, std::chrono::nanoseconds::zero(), kLongestWait);
  // A failure outside one message's routing ends the loop; the exit sequence still ends the calls.
  try {
    route_until_end(in, router, receive_timeout);
  } catch (const std::exception& e) {
    KLOG_ERROR(kWsConnectorTarget, "Transport incoming message loop failed: {}", e.what());
  }
  exit_sequence(in);
}

namespace {

void route_until_end(HandlerInputs& in, Router& router, std::chrono::nanoseconds receive_timeout) {
  for (;;) {
    auto stop = in.stop.try_recv();
    if (stop || stop.error() == RecvError::Disconnected) {
      KLOG_INFO(kWsConnectorTarget, "Transport incoming message loop received shutdown message");
      break;
    }
    auto message = in.transport.recv_for(receive_timeout);
    if (!message) {
      if (message.error() == RecvError::Timeout) {
        KLOG_ERROR(kWsConnectorTarget,
                   "Transport loop got a timeout while listening for messages (Chrome #{})",
                   debug_number(in.connection_number));
      } else {
        KLOG_ERROR(kWsConnectorTarget, "Transport loop got disconnected from WS's sender (Chrome #{})",
                   debug_number(in.connection_number));
      }
      break;
    }
    if (std::holds_alternative<transport::Shutdown>(*message)) {
      KLOG_INFO(kWsConnectorTarget, "Received shutdown message inner");
      break;
    }
    // What a failure (no memory) drops here is this message's work alone (a push, an event, a
    // nonce: a login then goes without it after its wait); the routing goes on.
    try {
      if (std::holds_alternative<transport::PongMissed>(*message)) {
        if (!in.events.send(SdkEvent::pong_missed()))
          KLOG_ERROR(kWsConnectorTarget, "Pong missed event send error");
        continue;
      }
      auto& classified = std::get<ClassifiedText>(*message);
      router.route(std::move(classified.message), classified.text);
    } catch (const std::exception& e) {
      KLOG_ERROR(kWsConnectorTarget, "Incoming message could not be handled: {}", e.what());
    }
  }
}

}  // namespace

}  // namespace kavro

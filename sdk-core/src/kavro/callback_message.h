#pragma once
// What reaches the user's Python callbacks: pushed order reports, order changes and fills (each
// with the gateway's message, if any) and the SDK events that the event listener forwards. The
// callback dispatcher of the Python layer owns the receiving end; the connector, every
// incoming-message handler and the event listener hold sending ends.
//
// Values are plain owned data; sending never blocks and fails only when the dispatcher is gone.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kavro/push_records.h"
#include "kavro/sdk_event.h"
#include "util/channel.h"

namespace kavro {

class CallbackMessage {
 public:
  // The kinds in their numeric order; the dispatcher picks the user's callable by kind.
  enum class Kind : std::uint8_t {
    StockOrderReport = 0,
    StockOrderChange = 1,
    StockFill = 2,
    FutOptOrderReport = 3,
    FutOptOrderChange = 4,
    FutOptFill = 5,
    SdkEvent = 6,
  };
  using Payload = std::variant<Pushed<OrderResult>, Pushed<FilledData>, Pushed<FutOptOrderResult>,
                               Pushed<FutOptFilledData>, SdkEvent>;

  static CallbackMessage stock_order_report(Pushed<OrderResult> p) {
    return {Kind::StockOrderReport, std::move(p)};
  }
  static CallbackMessage stock_order_change(Pushed<OrderResult> p) {
    return {Kind::StockOrderChange, std::move(p)};
  }
  static CallbackMessage stock_fill(Pushed<FilledData> p) { return {Kind::StockFill, std::move(p)}; }
  static CallbackMessage futopt_order_report(Pushed<FutOptOrderResult> p) {
    return {Kind::FutOptOrderReport, std::move(p)};
  }
  static CallbackMessage futopt_order_change(Pushed<FutOptOrderResult> p) {
    return {Kind::FutOptOrderChange, std::move(p)};
  }
  static CallbackMessage futopt_fill(Pushed<FutOptFilledData> p) { return {Kind::FutOptFill, std::move(p)}; }
  static CallbackMessage sdk_event(SdkEvent event) { return {Kind::SdkEvent, std::move(event)}; }

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }
  // The pushed record of kinds 0 to 5 (nullptr for another record type or an event).
  template <typename R>
  const Pushed<R>* pushed() const {
    return std::get_if<Pushed<R>>(&payload_);
  }
  const SdkEvent* event() const { return std::get_if<SdkEvent>(&payload_); }
  // The gateway's message of a pushed record; nothing for an event.
  std::optional<std::string> message() const {
    return std::visit(
        [](const auto& p) -> std::optional<std::string> {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, SdkEvent>) {
            return std::nullopt;
          } else {
            return p.message;
          }
        },
        payload_);
  }

 private:
  CallbackMessage(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

using CallbackSender = Sender<CallbackMessage>;
using CallbackReceiver = Receiver<CallbackMessage>;

}  // namespace kavro

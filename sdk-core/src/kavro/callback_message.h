#pragma once
// What reaches the user's Python callbacks: pushed order reports, order changes and fills (each
// with the gateway's message, if any) and the SDK events that the event listener forwards. The
// callback dispatcher of the Python layer owns the receiving end; the connector, every
// incoming-message handler and the event listener hold sending ends.
//
// The channel has no bound: a callback slower than the pushes keeps every push waiting. So a
// pushed record waits in its packed form (util/packed.h), a few hundred bytes where the record
// itself takes over a kilobyte, and is read back when the dispatcher takes it.
//
// Values are plain owned data; sending never blocks and fails only when the dispatcher is gone.

#include <cstdint>
#include <memory>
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

  static CallbackMessage stock_order_report(const Pushed<OrderResult>& p);
  static CallbackMessage stock_order_change(const Pushed<OrderResult>& p);
  static CallbackMessage stock_fill(const Pushed<FilledData>& p);
  static CallbackMessage futopt_order_report(const Pushed<FutOptOrderResult>& p);
  static CallbackMessage futopt_order_change(const Pushed<FutOptOrderResult>& p);
  static CallbackMessage futopt_fill(const Pushed<FutOptFilledData>& p);
  static CallbackMessage sdk_event(SdkEvent event);

  Kind kind() const { return kind_; }
  // The pushed record or the event, read back from the waiting form.
  Payload payload() const;
  // The pushed record of kinds 0 to 5 (nothing for another record type or an event).
  template <typename R>
  std::optional<Pushed<R>> pushed() const {
    auto all = payload();
    if (auto* p = std::get_if<Pushed<R>>(&all)) return std::move(*p);
    return std::nullopt;
  }
  const SdkEvent* event() const {
    return std::get_if<Event>(&stored_) ? std::get<Event>(stored_).get() : nullptr;
  }
  // The gateway's message of a pushed record; nothing for an event.
  std::optional<std::string> message() const;

 private:
  using Event = std::unique_ptr<SdkEvent>;  // events are few: kept apart, so that pushes stay small
  CallbackMessage(Kind kind, std::variant<std::string, Event> stored)
      : kind_(kind), stored_(std::move(stored)) {}

  Kind kind_;
  std::variant<std::string, Event> stored_;  // a pushed record's packed form, or the event
};

using CallbackSender = Sender<CallbackMessage>;
using CallbackReceiver = Receiver<CallbackMessage>;

}  // namespace kavro

/*
 * Wraps a pushed report or an SDK event as a kind plus one stored value. The factories pack a
 * pushed record into a string, which payload() unpacks afresh on each call; an SDK event stays an
 * object on the heap. The kind alone tells payload() which record type the bytes hold, so the
 * factories and its switch must agree.
 */
#include "kavro/callback_message.h"

#include "util/packed.h"

namespace kavro {

namespace {

// The gateway's message first, so that message() reads no further.
template <typename R>
std::string pack_pushed(const Pushed<R>& p) {
  std::string out;
  util::pack_value(out, p.message);
  util::pack(out, p.record);
  out.shrink_to_fit();
  return out;
}

template <typename R>
Pushed<R> unpack_pushed(std::string_view in) {
  // Reads must follow the order pack_pushed wrote, message then record, or the bytes are misread.
  Pushed<R> p;
  p.message = util::unpack_value<std::optional<std::string>>(in);
  p.record = util::unpack<R>(in);
  return p;
}

}  // namespace

CallbackMessage CallbackMessage::stock_order_report(const Pushed<OrderResult>& p) {
  return {Kind::StockOrderReport, pack_pushed(p)};
}
CallbackMessage CallbackMessage::stock_order_change(const Pushed<OrderResult>& p) {
  return {Kind::StockOrderChange, pack_pushed(p)};
}
CallbackMessage CallbackMessage::stock_fill(const Pushed<FilledData>& p) {
  return {Kind::StockFill, pack_pushed(p)};
}
CallbackMessage CallbackMessage::futopt_order_report(const Pushed<FutOptOrderResult>& p) {
  return {Kind::FutOptOrderReport, pack_pushed(p)};
}
CallbackMessage CallbackMessage::futopt_order_change(const Pushed<FutOptOrderResult>& p) {
  return {Kind::FutOptOrderChange, pack_pushed(p)};
}
CallbackMessage CallbackMessage::futopt_fill(const Pushed<FutOptFilledData>& p) {
  return {Kind::FutOptFill, pack_pushed(p)};
}
CallbackMessage CallbackMessage::sdk_event(SdkEvent event) {
  return {Kind::SdkEvent, std::make_unique<SdkEvent>(std::move(event))};
}

CallbackMessage::Payload CallbackMessage::payload() const {
  // Hands out a copy, so the stored event remains for later calls.
  if (const SdkEvent* e = event()) return *e;
  const std::string_view packed = std::get<std::string>(stored_);
  switch (kind_) {
    case Kind::StockOrderReport:
    case Kind::StockOrderChange:
      return unpack_pushed<OrderResult>(packed);
    case Kind::StockFill:
      return unpack_pushed<FilledData>(packed);
    case Kind::FutOptOrderReport:
    case Kind::FutOptOrderChange:
      return unpack_pushed<FutOptOrderResult>(packed);
    // Leaves the switch for the return after it; without a default label, compilers can warn about
    // a new kind that has no case.
    case Kind::FutOptFill:
    case Kind::SdkEvent:
      break;
  }
  return unpack_pushed<FutOptFilledData>(packed);
}

std::optional<std::string> CallbackMessage::message() const {
  // An event has no packed string, so std::get would throw std::bad_variant_access here.
  if (event() != nullptr) return std::nullopt;
  std::string_view packed = std::get<std::string>(stored_);
  return util::unpack_value<std::optional<std::string>>(packed);
}

}  // namespace kavro

/*
 * Sends the four futures/options order commands through call_method_async and returns the pending
 * call, so the gateway's answer is not awaited here. Each call names kOrderCommand itself instead
 * of relying on a request type tied to the record.
 */
#include "kavro/methods/futopt_order.h"

#include "kavro/methods/mod.h"

namespace kavro::methods {

std::expected<transport::PendingCall, GeneralError> send_place_futopt_order(WsConnector& connector,
                                                                            const FutOptPlaceOrderCommand& command) {
  return call_method_async(connector, kOrderCommand, command);
}

std::expected<transport::PendingCall, GeneralError> send_cancel_futopt_order(WsConnector& connector,
                                                                             const FutOptCancelOrderCommand& command) {
  return call_method_async(connector, kOrderCommand, command);
}

std::expected<transport::PendingCall, GeneralError> send_modify_futopt_price(WsConnector& connector,
                                                                             const FutOptModifyPriceCommand& command) {
  return call_method_async(connector, kOrderCommand, command);
}

std::expected<transport::PendingCall, GeneralError> send_modify_lot(WsConnector& connector,
                                                                    const FutOptModifyLotCommand& command) {
  // Operation and interface are the same for all four commands, so only the command's body tells
  // the gateway which change is wanted.
  return call_method_async(connector, kOrderCommand, command);
}

}  // namespace kavro::methods

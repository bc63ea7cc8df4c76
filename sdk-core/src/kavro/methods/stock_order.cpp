/*
 * Sends the four stock order commands through call_method_async under one request type, so only
 * the command's own content tells the gateway which operation is meant. Each call returns once the
 * frame is written, with the reply still pending; on an error there is no pending call to wait
 * for.
 */
#include "kavro/methods/stock_order.h"

#include "kavro/methods/mod.h"

namespace kavro::methods {

std::expected<transport::PendingCall, GeneralError> send_place_order(WsConnector& connector,
                                                                     const PlaceOrderCommand& command) {
  return call_method_async(connector, kStockOrderCommand, command);
}

std::expected<transport::PendingCall, GeneralError> send_cancel_order(WsConnector& connector,
                                                                      const CancelOrderCommand& command) {
  return call_method_async(connector, kStockOrderCommand, command);
}

std::expected<transport::PendingCall, GeneralError> send_modify_price(WsConnector& connector,
                                                                      const ModifyPriceCommand& command) {
  // Shares its request type with place and cancel, so the command must already name the operation.
  return call_method_async(connector, kStockOrderCommand, command);
}

std::expected<transport::PendingCall, GeneralError> send_modify_quantity(WsConnector& connector,
                                                                         const ModifyQuantityCommand& command) {
  return call_method_async(connector, kStockOrderCommand, command);
}

}  // namespace kavro::methods

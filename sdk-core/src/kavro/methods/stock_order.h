#pragma once
// The four single stock-order commands of the catalogue: place, cancel, change price, change
// quantity. All are "SetXBFTXOrd" at "ICPXBF", signed when the connector holds a certificate, and
// send-only: the call returns the pending reply as soon as the message is sent, and the caller
// waits for it with the connector mutex released (kavro/kavro_sdk/stock/order.h).
//
// The bodies are the records' field tables: the core Order (kavro/models/stock/order.h),
// CancelOrderRequest, ModifyPrice and ModifyQuantity. The place and cancel bodies carry their own
// "_oxtp"; the two modifications carry none and their common part names the operation instead.
//
// Threads: the caller holds the connector mutex for the call.

#include <expected>

#include "kavro/error.h"
#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "kavro/models/stock/cancel_order.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/ws_connector.h"
#include "transport/waiting_call_registry.h"

namespace kavro::methods {

inline constexpr const RequestType& kStockOrderCommand = kOrderCommand;

using PlaceOrderCommand = Command<models::stock::Order>;
using CancelOrderCommand = Command<models::stock::CancelOrderRequest>;
using ModifyPriceCommand = Command<models::stock::ModifyPrice>;
using ModifyQuantityCommand = Command<models::stock::ModifyQuantity>;

std::expected<transport::PendingCall, GeneralError> send_place_order(WsConnector& connector,
                                                                     const PlaceOrderCommand& command);
std::expected<transport::PendingCall, GeneralError> send_cancel_order(WsConnector& connector,
                                                                      const CancelOrderCommand& command);
std::expected<transport::PendingCall, GeneralError> send_modify_price(WsConnector& connector,
                                                                      const ModifyPriceCommand& command);
std::expected<transport::PendingCall, GeneralError> send_modify_quantity(WsConnector& connector,
                                                                         const ModifyQuantityCommand& command);

}  // namespace kavro::methods

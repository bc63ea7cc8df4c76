#pragma once
// The four single futures/options order commands of the catalogue: place, cancel, change price,
// change lots. Like the stock ones (kavro/methods/stock_order.h) they are "SetXBFTXOrd" at
// "ICPXBF", signed when the connector holds a certificate, and send-only.
//
// The bodies are the records' field tables: FutOptOrderRequest, FutOptCancelOrderRequest (both
// with their own "_oxtp"), FutOptModifyPrice and FutOptModifyLot (whose common part names the
// operation instead). Unlike the stock bodies none of the four sends "lino" but the placement.
//
// Threads: the caller holds the connector mutex for the call.

#include <expected>

#include "kavro/error.h"
#include "kavro/methods/command.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/ws_connector.h"
#include "transport/waiting_call_registry.h"

namespace kavro::methods {

using FutOptPlaceOrderCommand = Command<models::futopt::FutOptOrderRequest>;
using FutOptCancelOrderCommand = Command<models::futopt::FutOptCancelOrderRequest>;
using FutOptModifyPriceCommand = Command<models::futopt::FutOptModifyPrice>;
using FutOptModifyLotCommand = Command<models::futopt::FutOptModifyLot>;

std::expected<transport::PendingCall, GeneralError> send_place_futopt_order(WsConnector& connector,
                                                                            const FutOptPlaceOrderCommand& command);
std::expected<transport::PendingCall, GeneralError> send_cancel_futopt_order(WsConnector& connector,
                                                                             const FutOptCancelOrderCommand& command);
std::expected<transport::PendingCall, GeneralError> send_modify_futopt_price(WsConnector& connector,
                                                                             const FutOptModifyPriceCommand& command);
std::expected<transport::PendingCall, GeneralError> send_modify_lot(WsConnector& connector,
                                                                    const FutOptModifyLotCommand& command);

}  // namespace kavro::methods

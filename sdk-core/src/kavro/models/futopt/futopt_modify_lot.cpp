/*
 * Copies the identifying fields of an order result into a lot change or a cancel request, with a
 * missing order number becoming empty text.
 */
#include "kavro/models/futopt/futopt_modify_lot.h"

namespace kavro::models::futopt {

namespace {

GeneralError can_not_modify() {
  return KavroError(KavroError::CanNotModifyError{});
}

}  // namespace

std::expected<FutOptModifyLot, GeneralError> make_futopt_modify_lot_from_result(
    const FutOptOrderResult& order, std::int64_t lot) {
  // Must come before the dereference of order.symbol below, which is undefined for an empty
  // optional.
  if (!order.symbol) return std::unexpected(can_not_modify());
  // The values are matched by position, so swapping two neighbouring strings here or in the struct
  // would still compile.
  return FutOptModifyLot{order.seq_no,
                         order.order_no.value_or(""),
                         order.date,
                         std::string(kFutOptAssetType),
                         order.market_type,
                         *order.symbol,
                         lot};
}

std::expected<FutOptCancelOrderRequest, GeneralError> build_futopt_cancel_body(
    const FutOptOrderResult& order) {
  if (!order.symbol) return std::unexpected(can_not_modify());
  return FutOptCancelOrderRequest{order.seq_no, order.order_no.value_or(""), order.date, *order.symbol,
                                  Oxtp::CancelOrder};
}

}  // namespace kavro::models::futopt

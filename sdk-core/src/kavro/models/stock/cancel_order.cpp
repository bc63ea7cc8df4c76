/*
 * Copies the fields that identify an existing order into a cancel request and fixes its asset type
 * and operation code.
 */
#include "kavro/models/stock/cancel_order.h"

namespace kavro::models::stock {

std::expected<CancelOrderRequest, GeneralError> make_cancel_from_result(const OrderResult& order) {
  // Tested before anything is filled in, because stock_no is dereferenced below without another
  // check.
  if (!order.stock_no) return std::unexpected(GeneralError(KavroError(KavroError::CanNotModifyError{})));
  CancelOrderRequest request;
  request.txse = order.seq_no;
  request.order_no = order.order_no.value_or("");
  request.date = order.date;
  request.asty = std::string(kAssetTypeStock);
  request.stock_no = *order.stock_no;
  request.market_type = order.market_type;
  request.oxtp = Oxtp::CancelOrder;
  return request;
}

}  // namespace kavro::models::stock

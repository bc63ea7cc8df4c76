/*
 * Turns an order's record into a quantity-change request and, as a separate step, tests the
 * requested number against the lot rule of its market type. The builder copies fields without
 * judging the quantity. The check reads nothing but market_type and new_quantity, so it judges
 * whatever those hold when it is called, including edits made since building.
 */
#include "kavro/models/stock/modify_quantity.h"

#include "vocabulary/board_lot.h"

namespace kavro::models::stock {

namespace {

using Check = OrderCheckErrorVariants;

}  // namespace

std::expected<ModifyQuantity, GeneralError> make_modify_quantity_from_result(const OrderResult& order,
                                                                             std::int64_t quantity) {
  if (!order.stock_no) return std::unexpected(GeneralError(KavroError(KavroError::CanNotModifyError{})));
  ModifyQuantity modify;
  modify.txse = order.seq_no;
  // A missing order number becomes an empty string and does not refuse the request, unlike a
  // missing stock_no.
  modify.order_no = order.order_no.value_or("");
  modify.date = order.date;
  modify.asty = std::string(kAssetTypeStock);
  modify.market_type = order.market_type;
  modify.stock_no = *order.stock_no;
  modify.new_quantity = quantity;
  return modify;
}

std::expected<void, GeneralError> check_modify_quantity(const ModifyQuantity& modify) {
  const std::int64_t quantity = modify.new_quantity;
  switch (modify.market_type) {
    case MarketType::Odd:
    case MarketType::IntradayOdd:
    case MarketType::EmgOdd:
      if (quantity > kMaxOddLotShares) {
        return std::unexpected(
            GeneralError(OrderCheckError(Check::OddQuantityGreaterThan999Error{quantity})));
      }
      return {};
    case MarketType::Emg:
      if (quantity < kBoardLotShares) return {};
      // From one board lot up, Emg joins the whole-lot test below: 999 has already returned, 1500
      // leaves 500 and is refused, 2000 passes.
      break;
    default:
      break;
  }
  if (quantity % kBoardLotShares != 0)
    return std::unexpected(GeneralError(OrderCheckError(Check::QuantityUnitError{quantity})));
  return {};
}

}  // namespace kavro::models::stock

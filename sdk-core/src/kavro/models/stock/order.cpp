/*
 * Builds the order that is sent and decides whether it may be sent. A user's input is mapped field
 * by field onto the core record without any checking, and validate_order later inspects that
 * record, handing quantity and price to two helpers that each switch on an enum. Every refusal is
 * an OrderCheckError turned into a GeneralError in one place, and the first one found ends the
 * checking.
 */
#include "kavro/models/stock/order.h"

#include <utility>

#include "kavro/models/price_text.h"
#include "vocabulary/board_lot.h"

namespace kavro::models::stock {

namespace {

using Check = OrderCheckErrorVariants;

// Works for any enum that has both members; a type lacking either one fails to compile here.
bool is_fallback(auto member) {
  using E = decltype(member);
  return member == E::UnSupported || member == E::UnDefined;
}

std::expected<void, GeneralError> refuse(OrderCheckError error) {
  return std::unexpected(GeneralError(std::move(error)));
}

// Relies on validate_order having already refused quantities below 1, so no branch here tests for
// zero or negative numbers.
std::expected<void, GeneralError> check_quantity(MarketType market, std::int64_t quantity) {
  switch (market) {
    case MarketType::Odd:
    case MarketType::IntradayOdd:
    case MarketType::EmgOdd:
      if (quantity > kMaxOddLotShares) return refuse(Check::OddQuantityGreaterThan999Error{quantity});
      return {};
    case MarketType::Emg:
      // Below one board lot an emerging-market order may take any size.
      if (quantity < kBoardLotShares) return {};
      [[fallthrough]];
    case MarketType::Common:
    case MarketType::Fixing:
      // The unit test comes before the maximum, so a quantity that breaks both rules is reported
      // as a unit error. For example, 1500 leaves 500 over a board lot of 1000 and is refused
      // here.
      if (quantity % kBoardLotShares != 0) return refuse(Check::QuantityUnitError{quantity});
      if (quantity > kMaxBoardLotOrderShares) return refuse(Check::QuantityExceedMax{quantity});
      return {};
    // Listing the fallback members instead of using a default lets the compiler warn when a new
    // market type is left unhandled. Breaking out leads to the refusal after the switch, which
    // also catches a value that matches no case.
    case MarketType::UnSupported:
    case MarketType::UnDefined:
      break;
  }
  return refuse(Check::UnsupportedUndefinedError{});
}

std::expected<void, GeneralError> check_price(PriceType price_type, const std::optional<std::string>& price) {
  switch (price_type) {
    case PriceType::Market:
    case PriceType::LimitUp:
    case PriceType::LimitDown:
    case PriceType::Reference:
      // Presence is what counts: even an empty string is a given price and refuses these four
      // types.
      if (price) return refuse(Check::HavePriceError{});
      return {};
    case PriceType::Limit:
      if (!price) return refuse(Check::NoPriceError{});
      if (!is_price_text(*price, kPlainPrice)) return refuse(Check::PriceFormatError{*price});
      return {};
    case PriceType::UnSupported:
    case PriceType::UnDefined:
      break;
  }
  return refuse(Check::UnsupportedUndefinedError{});
}

}  // namespace

Order new_stock_order(BSAction buy_sell, std::string stock_no, std::optional<std::string> price,
                      std::int64_t quantity, MarketType market_type, PriceType price_type,
                      TimeInForce time_in_force, OrderType order_type, std::optional<std::string> user_def) {
  Order order;
  order.oxtp = Oxtp::NewOrder;
  order.market_type = market_type;
  // The other market types, EmgOdd included, leave sess absent.
  if (market_type == MarketType::Odd) {
    order.sess = "1";
  } else if (market_type == MarketType::IntradayOdd) {
    order.sess = "0";
  }
  order.buy_sell = buy_sell;
  order.stock_no = std::move(stock_no);
  order.price_type = price_type;
  order.price = std::move(price);
  order.quantity = quantity;
  order.time_in_force = time_in_force;
  order.order_type = order_type;
  order.user_def = std::move(user_def);
  return order;
}

Order order_into_request(OrderInput input) {
  // The strings are moved out of the by-value input, so a caller that wants to keep its OrderInput
  // passes a copy.
  return new_stock_order(input.buy_sell, std::move(input.symbol), std::move(input.price), input.quantity,
                         input.market_type, input.price_type, input.time_in_force, input.order_type,
                         std::move(input.user_def));
}

std::expected<void, GeneralError> validate_order(const Order& order) {
  if (order.stock_no.empty()) return refuse(Check::FieldEmptyError{"stock_no"});
  if (order.quantity <= 0) return refuse(Check::QuantityLessThan1Error{order.quantity});
  // Must follow the test for at least 1, because the helper would let zero through: 0 is within
  // the odd-lot limit and a multiple of any board lot.
  if (auto ok = check_quantity(order.market_type, order.quantity); !ok) return ok;
  if (auto ok = check_price(order.price_type, order.price); !ok) return ok;
  if (is_fallback(order.buy_sell) || is_fallback(order.time_in_force) || is_fallback(order.order_type)) {
    return refuse(Check::UnsupportedUndefinedError{});
  }
  return {};
}

}  // namespace kavro::models::stock

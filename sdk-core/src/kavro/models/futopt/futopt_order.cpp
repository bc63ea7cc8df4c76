/*
 * Builds a futures/options order, checks it and converts it into the body of the place command.
 * The conversion copies the plain fields and sends each symbol through one splitter chosen by the
 * order's market type, so both legs of a spread are split by the same rule. It does not run the
 * checks itself; a caller has to validate the order first. Strikes leave here as numbers, and the
 * exercise price texts stay unset.
 */
#include "kavro/models/futopt/futopt_order.h"

#include <utility>

#include "kavro/models/futopt/futopt_symbol.h"
#include "kavro/models/price_text.h"
#include "util/dates.h"

namespace kavro::models::futopt {

namespace {

using Check = OrderCheckErrorVariants;

std::expected<void, GeneralError> refuse(OrderCheckError error) {
  return std::unexpected(GeneralError(std::move(error)));
}

// A failed split reaches the user as OtherError with the split's own text.
GeneralError split_failure(const GeneralError& error) {
  return KavroError::other_error(error.display());
}

// One symbol after splitting. A future has strike 0 and no call_put, so call_put is what tells an
// option leg from the others.
struct Leg {
  std::string product;
  std::string expiry;
  std::int32_t strike = 0;
  std::optional<CallPut> call_put;
};

// Splits one symbol by market type; the order has a single type, so a spread cannot mix a future
// with an option.
std::expected<Leg, GeneralError> split_leg(FutOptMarketType market_type, std::string_view symbol) {
  switch (market_type) {
    case FutOptMarketType::Future:
    case FutOptMarketType::FutureNight: {
      auto split = split_futopt_symbol_month(symbol);
      if (!split) return std::unexpected(split_failure(split.error()));
      return Leg{std::move(split->product), std::move(split->expiry), 0, std::nullopt};
    }
    case FutOptMarketType::Option:
    case FutOptMarketType::OptionNight: {
      auto split = split_option_symbol(symbol);
      if (!split) return std::unexpected(split_failure(split.error()));
      return Leg{std::move(split->product), std::move(split->expiry), split->strike,
                 split->put ? CallPut::Put : CallPut::Call};
    }
    case FutOptMarketType::UnSupported:
    case FutOptMarketType::UnDefined:
      break;
  }
  // The fallback members arrive here: the whole symbol stands as the product, with an empty expiry
  // and strike 0.
  return Leg{std::string(symbol), {}, 0, std::nullopt};
}

}  // namespace

FutOptOrder new_futopt_order(FutOptMarketType market_type, FutOptPriceType price_type,
                             TimeInForce time_in_force, FutOptOrderType order_type, BSAction buy_sell,
                             std::string symbol, std::optional<BSAction> buy_sell2,
                             std::optional<std::string> symbol2, std::optional<std::int64_t> lot,
                             std::optional<std::string> price, std::optional<std::string> user_def) {
  FutOptOrder order;
  order.market_type = market_type;
  order.date = util::format_date(util::local_today(), util::DateForm::Compact);
  order.buy_sell = buy_sell;
  order.symbol = std::move(symbol);
  order.price_type = price_type;
  order.price = std::move(price);
  order.lot = lot;
  order.time_in_force = time_in_force;
  order.order_type = order_type;
  order.symbol2 = std::move(symbol2);
  order.buy_sell2 = buy_sell2;
  order.user_def = std::move(user_def);
  return order;
}

std::expected<void, GeneralError> validate_futopt_order(const FutOptOrder& order) {
  if (order.symbol.empty()) return refuse(Check::FieldEmptyError{"symbol"});
  // An absent lot passes and is later written as null; 0 is refused and 1 is the smallest lot
  // accepted.
  if (order.lot && *order.lot < 1) return refuse(Check::QuantityLessThan1Error{*order.lot});
  if (order.price_type != FutOptPriceType::Limit) {
    // Presence alone counts, so even an empty price text is refused for a type other than Limit.
    if (order.price) return refuse(Check::HavePriceError{});
    return {};
  }
  if (!order.price) return refuse(Check::NoPriceError{});
  if (!is_price_text(*order.price, kSignedPrice)) return refuse(Check::PriceFormatError{*order.price});
  return {};
}

// Takes its own copy of the order so that texts can be moved out of it; market_type, symbol and
// symbol2 must stay intact because the splits below still read them.
std::expected<FutOptOrderRequest, GeneralError> build_futopt_place_order_body(FutOptOrder order) {
  FutOptOrderRequest body;
  body.oxtp = order.oxtp;
  body.market_type = order.market_type;
  body.buy_sell = order.buy_sell;
  body.market = std::move(order.market);
  body.price_type = order.price_type;
  body.price = std::move(order.price);
  body.lot = order.lot;
  body.time_in_force = order.time_in_force;
  body.order_type = order.order_type;
  body.second_buy_sell = order.buy_sell2;
  body.user_def = std::move(order.user_def);

  auto first = split_leg(order.market_type, order.symbol);
  if (!first) return std::unexpected(std::move(first.error()));
  body.symbol = std::move(first->product);
  body.expired_date = std::move(first->expiry);
  body.strike = first->strike;
  body.call_put = first->call_put;
  if (order.symbol2) {
    auto second = split_leg(order.market_type, *order.symbol2);
    if (!second) return std::unexpected(std::move(second.error()));
    body.second_symbol = std::move(second->product);
    // The fallback members yield an empty expiry. Leaving the optional unset keeps it absent
    // instead of present but empty; the first leg's expired_date is a plain string and does become
    // empty.
    const bool split = order.market_type != FutOptMarketType::UnSupported &&
                       order.market_type != FutOptMarketType::UnDefined;
    if (split) body.second_expired_date = std::move(second->expiry);
    body.second_strike = second->strike;
    body.second_call_put = second->call_put;
  }
  return body;
}

}  // namespace kavro::models::futopt

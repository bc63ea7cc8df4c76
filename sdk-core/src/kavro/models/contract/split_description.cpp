/*
 * Checks a description of how an order is split over time and puts it into the units the service
 * takes. check_split_description should come first, because the two conversions test neither signs
 * nor which fields the method requires. For stocks, shares become lots where the method and market
 * call for it; for futures and options the quantities stay as given.
 */
#include "kavro/models/contract/split_description.h"

#include <utility>

#include "vocabulary/board_lot.h"

namespace kavro::models::contract {

namespace {

using Method = TimeSliceOrderType;

std::expected<void, GeneralError> split_param_error(std::string_view field) {
  return std::unexpected(OrderCheckError(OrderCheckError::ParamError{std::string(field)}));
}

// The methods whose total the service works out itself (it is sent as 0).
bool total_is_derived(Method method) {
  // Among these, Type5 and Type7 must still come with a total, which the check demands before the
  // conversion overwrites it with 0.
  return method == Method::Type4 || method == Method::Type5 || method == Method::Type6 ||
         method == Method::Type7;
}

std::expected<std::int64_t, GeneralError> shares_to_lots(std::int64_t shares) {
  // Refusing a remainder keeps the division exact, so no shares are lost in the conversion.
  if (shares % kBoardLotShares != 0) {
    return std::unexpected(OrderCheckError(OrderCheckError::QuantityUnitError{shares}));
  }
  return shares / kBoardLotShares;
}

}  // namespace

std::expected<void, GeneralError> check_split_description(const SplitDescription& description) {
  const Method method = description.method;
  // Type1 must come without an end time, every other method with one.
  const bool end_time_ok = method == Method::Type1 ? !description.end_time : description.end_time.has_value();
  if (!end_time_ok) return split_param_error("end_time");
  // Methods outside Type4 to Type7 may give a total or leave it out.
  bool total_ok = true;
  if (method == Method::Type4 || method == Method::Type6) total_ok = !description.total_quantity;
  if (method == Method::Type5 || method == Method::Type7) total_ok = description.total_quantity.has_value();
  if (!total_ok) return split_param_error("total_quantity");
  // Values below zero have no reading at the service.
  if (description.interval < 0) return split_param_error("interval");
  // An absent total counts as 0 and passes. Zero itself is accepted for both quantities; only
  // negative values are refused, despite the error's name.
  for (std::int64_t quantity : {description.single_quantity, description.total_quantity.value_or(0)}) {
    if (quantity < 0)
      return std::unexpected(OrderCheckError(OrderCheckError::QuantityLessThan1Error{quantity}));
  }
  return {};
}

std::expected<SplitDescription, GeneralError> split_description_for_stock(const ConditionOrder& order,
                                                                          SplitDescription description) {
  const bool odd_lot =
      order.market_type == ConditionMarketType::Odd || order.market_type == ConditionMarketType::IntradayOdd;
  // Odd lots stay in shares, and so do Type5 and Type7 on any market. All other descriptions have
  // both quantities converted, so they share one unit.
  const bool counts_lots =
      !odd_lot && description.method != Method::Type5 && description.method != Method::Type7;
  if (counts_lots) {
    auto single = shares_to_lots(description.single_quantity);
    if (!single) return std::unexpected(std::move(single.error()));
    description.single_quantity = *single;
    if (description.total_quantity) {
      auto total = shares_to_lots(*description.total_quantity);
      if (!total) return std::unexpected(std::move(total.error()));
      description.total_quantity = *total;
    }
  }
  // Sets 0 even where the total was absent, so these methods always carry a value; for the others
  // an absent total stays absent.
  if (total_is_derived(description.method)) description.total_quantity = 0;
  return description;
}

SplitDescription split_description_for_futopt(SplitDescription description) {
  if (total_is_derived(description.method)) description.total_quantity = 0;
  return description;
}

}  // namespace kavro::models::contract

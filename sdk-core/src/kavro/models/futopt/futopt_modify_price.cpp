#include "kavro/models/futopt/futopt_modify_price.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace kavro::models::futopt {

namespace {

using Check = OrderCheckErrorVariants;

std::expected<void, GeneralError> refuse_modify(OrderCheckError error) {
  return std::unexpected(GeneralError(std::move(error)));
}

// A new limit price: an optional sign, then digits with an optional point, read the same in
// every process locale. Exponent forms and the words inf and nan are refused: such a text must
// never reach a signed order.
bool reads_as_price(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

std::expected<FutOptModifyPrice, GeneralError> make_futopt_modify_price_from_result(
    const FutOptOrderResult& order, std::optional<std::string> price,
    std::optional<FutOptPriceType> price_type) {
  if (!order.symbol || !order.price_type) {
    return std::unexpected(GeneralError(KavroError(KavroError::CanNotModifyError{})));
  }
  FutOptModifyPrice modify;
  modify.txse = order.seq_no;
  modify.order_no = order.order_no.value_or("");
  modify.date = order.date;
  modify.asty = std::string(kFutOptAssetType);
  modify.market_type = order.market_type;
  modify.price_type = *order.price_type;
  modify.stock_no = *order.symbol;
  if (!price_type && price) price_type = FutOptPriceType::Limit;
  modify.new_price = std::move(price);
  modify.new_price_type = price_type;
  return modify;
}

std::expected<void, GeneralError> validate_futopt_modify_price(const FutOptModifyPrice& modify) {
  const auto& price = modify.new_price;
  const auto& type = modify.new_price_type;
  if (!price) {
    if (!type) return refuse_modify(Check::ModifyPriceParamError{});
    if (*type == FutOptPriceType::Limit) return refuse_modify(Check::NoPriceError{});
    if (*type == FutOptPriceType::Market)
      return refuse_modify(Check::ModifyPricePriceFlagOtherChangeToMarketError{});
    return {};
  }
  if (type) {
    if (*type != FutOptPriceType::Limit) return refuse_modify(Check::HavePriceError{});
    if (modify.price_type == FutOptPriceType::Market || modify.price_type == FutOptPriceType::RangeMarket) {
      return refuse_modify(Check::ModifyPricePriceFlagMarketChangeToOtherError{});
    }
  }
  // Also without a new price type (a modification whose type was cleared from Python): whatever
  // price text is sent must be a plain number.
  if (!reads_as_price(*price)) return refuse_modify(Check::PriceFormatError{*price});
  return {};
}

}  // namespace kavro::models::futopt

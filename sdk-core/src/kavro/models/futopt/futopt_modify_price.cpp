#include "kavro/models/futopt/futopt_modify_price.h"

#include <cstdlib>
#include <utility>

namespace kavro::models::futopt {

namespace {

using Check = OrderCheckErrorVariants;

std::expected<void, GeneralError> refuse(OrderCheckError error) { return std::unexpected(GeneralError(std::move(error))); }

// The standard reading of a floating-point number: the whole text, an optional sign, digits with
// an optional point and an optional exponent, or inf, infinity and nan in any letter case.
bool reads_as_float(const std::string& text) {
  if (text.empty()) return false;
  const char first = text.front();
  // strtod also takes leading white space and hexadecimal forms, which the reading does not.
  if (first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == '\f' || first == '\v') return false;
  const std::size_t digits_at = first == '+' || first == '-' ? 1 : 0;
  if (text.size() > digits_at + 1 && text[digits_at] == '0' && (text[digits_at + 1] == 'x' || text[digits_at + 1] == 'X')) {
    return false;
  }
  if (text.find("nan(") != std::string::npos || text.find("NAN(") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

}  // namespace

std::expected<FutOptModifyPrice, GeneralError> make_futopt_modify_price_from_result(
    const FutOptOrderResult& order, std::optional<std::string> price, std::optional<FutOptPriceType> price_type) {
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
    if (!type) return refuse(Check::ModifyPriceParamError{});
    if (*type == FutOptPriceType::Limit) return refuse(Check::NoPriceError{});
    if (*type == FutOptPriceType::Market) return refuse(Check::ModifyPricePriceFlagOtherChangeToMarketError{});
    return {};
  }
  if (!type) return {};
  if (*type != FutOptPriceType::Limit) return refuse(Check::HavePriceError{});
  if (modify.price_type == FutOptPriceType::Market || modify.price_type == FutOptPriceType::RangeMarket) {
    return refuse(Check::ModifyPricePriceFlagMarketChangeToOtherError{});
  }
  if (!reads_as_float(*price)) return refuse(Check::PriceFormatError{*price});
  return {};
}

}  // namespace kavro::models::futopt

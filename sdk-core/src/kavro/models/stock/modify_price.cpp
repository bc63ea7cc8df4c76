/*
 * Makes a price-change request from an existing order and checks such a request. The two steps are
 * independent: making one does not validate it, and validation looks at the fields as they stand
 * when it is called. The first rule broken decides which error comes back.
 */
#include "kavro/models/stock/modify_price.h"

#include <utility>

#include "kavro/models/price_text.h"
#include "kavro/models/stock/order.h"

namespace kavro::models::stock {

namespace {

using Check = OrderCheckErrorVariants;

std::expected<void, GeneralError> refuse_modify(OrderCheckError error) {
  return std::unexpected(GeneralError(std::move(error)));
}

}  // namespace

std::expected<ModifyPrice, GeneralError> make_modify_price_from_result(const OrderResult& order,
                                                                       std::optional<std::string> price,
                                                                       std::optional<PriceType> price_type) {
  // Both optionals are dereferenced below, so they must be checked first.
  if (!order.stock_no || !order.price_type) {
    return std::unexpected(GeneralError(KavroError(KavroError::CanNotModifyError{})));
  }
  ModifyPrice modify;
  modify.txse = order.seq_no;
  // A missing order number does not stop the request; it becomes an empty text.
  modify.order_no = order.order_no.value_or("");
  modify.date = order.date;
  modify.asty = std::string(kAssetTypeStock);
  modify.price_type = *order.price_type;
  modify.stock_no = *order.stock_no;
  // A price of "50" alone gives Limit. With neither argument both fields stay empty, which
  // validate_modify_price refuses.
  if (!price_type && price) price_type = PriceType::Limit;
  modify.new_price = std::move(price);
  modify.new_price_type = price_type;
  modify.market_type = order.market_type;
  return modify;
}

std::expected<void, GeneralError> validate_modify_price(const ModifyPrice& modify) {
  const auto& price = modify.new_price;
  if (!modify.new_price_type) {
    if (!price) return refuse_modify(Check::ModifyPriceParamError{});
    return {};
  }
  switch (*modify.new_price_type) {
    case PriceType::UnSupported:
    case PriceType::UnDefined:
      return refuse_modify(Check::UnsupportedUndefinedError{});
    // A change to Market is refused with or without a price; only the error differs.
    case PriceType::Market:
      if (!price) return refuse_modify(Check::ModifyPricePriceFlagOtherChangeToMarketError{});
      return refuse_modify(Check::HavePriceError{});
    case PriceType::LimitUp:
    case PriceType::LimitDown:
    case PriceType::Reference:
      if (price) return refuse_modify(Check::HavePriceError{});
      return {};
    // The order of checks matters: the price must be known to exist before its text is tested, and
    // an order that was Market is refused before the format is looked at.
    case PriceType::Limit:
      if (!price) return refuse_modify(Check::NoPriceError{});
      if (modify.price_type == PriceType::Market)
        return refuse_modify(Check::ModifyPricePriceFlagMarketChangeToOtherError{});
      if (!is_price_text(*price, kPlainPrice)) return refuse_modify(Check::PriceFormatError{*price});
      return {};
  }
  // Every case above returns, so only a value matching none of them gets here, and it is refused
  // like an undefined type.
  return refuse_modify(Check::UnsupportedUndefinedError{});
}

}  // namespace kavro::models::stock

#pragma once
// A request to change the price (or price type) of one working stock order, made from the order's
// `OrderResult`, checked by validate_modify_price and sent as the modify-price body. The user may
// change any field between making and sending it (the Python object's attributes are settable).
//
// Pure values and functions; callable from any thread.

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "kavro/models/enum_codec.h"
#include "kavro/models/stock/order_result.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

struct ModifyPrice {
  std::string txse;
  std::string order_no;
  std::string date;
  std::string asty;
  PriceType price_type = PriceType::Limit;  // the order's price type before the change; never sent
  std::string stock_no;
  std::optional<std::string> new_price;
  std::optional<PriceType> new_price_type;
  MarketType market_type = MarketType::Common;
  bool operator==(const ModifyPrice&) const = default;
};

// CanNotModifyError when the order has no stock_no or no price_type. A price without a price type
// means a Limit price; the price text is taken as given and checked only when sent.
std::expected<ModifyPrice, GeneralError> make_modify_price_from_result(const OrderResult& order,
                                                                       std::optional<std::string> price,
                                                                       std::optional<PriceType> price_type);

// The checks before sending; the refusal is the OrderCheckError itself.
std::expected<void, GeneralError> validate_modify_price(const ModifyPrice& modify);

}  // namespace kavro::models::stock

namespace kavro::util {

// Wire keys are those of the modify-price body; `price_type` is model-only.
template <>
inline constexpr auto kRecord<::kavro::models::stock::ModifyPrice> =
    RecordInfo{"ModifyPrice", OptionalStyle::Wrapped};
template <>
inline constexpr auto kFields<::kavro::models::stock::ModifyPrice> = FieldList{
    field("txse", "txse", &::kavro::models::stock::ModifyPrice::txse).documented("委託單號"),
    field("comm", "order_no", &::kavro::models::stock::ModifyPrice::order_no).documented("委託書號"),
    field("date", "date", &::kavro::models::stock::ModifyPrice::date).documented("日期"),
    field("asty", "asty", &::kavro::models::stock::ModifyPrice::asty).documented("資產類別"),
    attr("price_type", &::kavro::models::stock::ModifyPrice::price_type),
    field("symb", "stock_no", &::kavro::models::stock::ModifyPrice::stock_no).documented("商品代碼"),
    field("ttra", "new_price", &::kavro::models::stock::ModifyPrice::new_price, kOptional)
        .documented("異動後有效價格"),
    field("ttpt", "new_price_type", &::kavro::models::stock::ModifyPrice::new_price_type, kOptional)
        .documented("價格別異動"),
    field("lino", "market_type", &::kavro::models::stock::ModifyPrice::market_type).documented("盤別"),
};

}  // namespace kavro::util

#pragma once
// A request to change the price (or price type) of one working futures/options order, made from
// the order's `FutOptOrderResult`, checked by validate_futopt_modify_price and sent as the
// modify-price body. The user may change any field between making and sending it (the Python
// object's attributes are settable).
//
// Pure values and functions; callable from any thread.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/models/enum_codec.h"
#include "kavro/models/futopt/order_result.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

// The asset type that every futures/options modification sends ("asty") unless the user sets
// another.
inline constexpr std::string_view kFutOptAssetType = "1";

struct FutOptModifyPrice {
  std::string txse;
  std::string order_no;
  std::string date;
  std::string asty;
  FutOptMarketType market_type = FutOptMarketType::Future;  // never sent
  FutOptPriceType price_type = FutOptPriceType::Limit;      // the order's before the change; never sent
  std::string stock_no;
  std::optional<std::string> new_price;
  std::optional<FutOptPriceType> new_price_type;
  bool operator==(const FutOptModifyPrice&) const = default;
};

// CanNotModifyError when the order has no symbol or no price_type. A price without a price type
// means a Limit price; nothing else is checked until the record is sent.
std::expected<FutOptModifyPrice, GeneralError> make_futopt_modify_price_from_result(
    const FutOptOrderResult& order, std::optional<std::string> price,
    std::optional<FutOptPriceType> price_type);

// The checks before sending, first failure wins; the refusal is the OrderCheckError itself.
std::expected<void, GeneralError> validate_futopt_modify_price(const FutOptModifyPrice& modify);

}  // namespace kavro::models::futopt

namespace kavro::util {

// Wire keys are those of the modify-price body; `market_type` and `price_type` are model-only.
template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptModifyPrice> =
    RecordInfo{"FutOptModifyPrice", OptionalStyle::Wrapped};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptModifyPrice> = FieldList{
    field("txse", "txse", &::kavro::models::futopt::FutOptModifyPrice::txse).documented("委託單號"),
    field("comm", "order_no", &::kavro::models::futopt::FutOptModifyPrice::order_no).documented("委託書號"),
    field("date", "date", &::kavro::models::futopt::FutOptModifyPrice::date).documented("日期"),
    field("asty", "asty", &::kavro::models::futopt::FutOptModifyPrice::asty).documented("資產類別"),
    attr("market_type", &::kavro::models::futopt::FutOptModifyPrice::market_type),
    attr("price_type", &::kavro::models::futopt::FutOptModifyPrice::price_type),
    field("symb", "stock_no", &::kavro::models::futopt::FutOptModifyPrice::stock_no).documented("商品代碼"),
    field("ttra", "new_price", &::kavro::models::futopt::FutOptModifyPrice::new_price, kOptional)
        .documented("異動後有效價格"),
    field("ttpt", "new_price_type", &::kavro::models::futopt::FutOptModifyPrice::new_price_type, kOptional)
        .documented("價格別異動"),
};

}  // namespace kavro::util

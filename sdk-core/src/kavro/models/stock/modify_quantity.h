#pragma once
// A request to change the quantity of one working stock order, made from the order's
// `OrderResult`, checked by the quantity rule and sent as the modify-quantity body. The user may
// change any field between making and sending it (the Python object's attributes are settable).
//
// Pure values and functions; callable from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "kavro/models/enum_codec.h"
#include "kavro/models/stock/order_result.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

struct ModifyQuantity {
  std::string txse;
  std::string order_no;
  std::string date;
  std::string asty;
  MarketType market_type = MarketType::Common;
  std::string stock_no;
  std::int64_t new_quantity = 0;  // the order's total quantity after the change, in shares
  bool operator==(const ModifyQuantity&) const = default;
};

// CanNotModifyError when the order has no stock_no; the quantity is checked only when sent.
std::expected<ModifyQuantity, GeneralError> make_modify_quantity_from_result(const OrderResult& order,
                                                                             std::int64_t quantity);

// The quantity rule, by market type: odd lots at most 999; Emg from 1000 on whole board lots;
// everything else whole board lots. No lower or upper bound beyond that.
std::expected<void, GeneralError> check_modify_quantity(const ModifyQuantity& modify);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::stock::ModifyQuantity> =
    RecordInfo{"ModifyQuantity", OptionalStyle::Wrapped};
template <>
inline constexpr auto kFields<::kavro::models::stock::ModifyQuantity> = FieldList{
    field("txse", "txse", &::kavro::models::stock::ModifyQuantity::txse).documented("委託單號"),
    field("comm", "order_no", &::kavro::models::stock::ModifyQuantity::order_no).documented("委託書號"),
    field("date", "date", &::kavro::models::stock::ModifyQuantity::date).documented("日期"),
    field("asty", "asty", &::kavro::models::stock::ModifyQuantity::asty).documented("資產類別"),
    field("lino", "market_type", &::kavro::models::stock::ModifyQuantity::market_type),
    field("symb", "stock_no", &::kavro::models::stock::ModifyQuantity::stock_no).documented("商品代碼"),
    field("ttva", "new_quantity", &::kavro::models::stock::ModifyQuantity::new_quantity)
        .documented("異動後有效總量"),
};

}  // namespace kavro::util

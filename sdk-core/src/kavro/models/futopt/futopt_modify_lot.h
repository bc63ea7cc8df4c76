#pragma once
// A request to change the number of contracts of one working futures/options order, made from the
// order's `FutOptOrderResult` and sent as the modify-lot body unchecked (any lot, 0 or negative
// too, goes to the gateway). The Python object's attributes are settable.
//
// Pure values and functions; callable from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "kavro/models/enum_codec.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/order_result.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

struct FutOptModifyLot {
  std::string txse;
  std::string order_no;
  std::string date;
  std::string asty;
  FutOptMarketType market_type = FutOptMarketType::Future;  // never sent
  std::string symbol;
  std::int64_t new_quantity = 0;
  bool operator==(const FutOptModifyLot&) const = default;
};

// CanNotModifyError when the order has no symbol; the lot is taken as given.
std::expected<FutOptModifyLot, GeneralError> make_futopt_modify_lot_from_result(
    const FutOptOrderResult& order, std::int64_t lot);

// The body of the cancel command: the order's sequence number, order number (empty without one),
// date and symbol. Unlike the stock cancel it sends neither "asty" nor "lino".
struct FutOptCancelOrderRequest {
  std::string txse;
  std::string order_no;
  std::string date;
  std::string symbol;
  Oxtp oxtp = Oxtp::CancelOrder;
  bool operator==(const FutOptCancelOrderRequest&) const = default;
};

// CanNotModifyError when the order has no symbol.
std::expected<FutOptCancelOrderRequest, GeneralError> build_futopt_cancel_body(
    const FutOptOrderResult& order);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptModifyLot> =
    RecordInfo{"FutOptModifyLot", OptionalStyle::Wrapped};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptModifyLot> = FieldList{
    field("txse", "txse", &::kavro::models::futopt::FutOptModifyLot::txse).documented("委託單號"),
    field("comm", "order_no", &::kavro::models::futopt::FutOptModifyLot::order_no).documented("委託書號"),
    field("date", "date", &::kavro::models::futopt::FutOptModifyLot::date).documented("日期"),
    field("asty", "asty", &::kavro::models::futopt::FutOptModifyLot::asty).documented("資產類別"),
    attr("market_type", &::kavro::models::futopt::FutOptModifyLot::market_type),
    field("symb", "symbol", &::kavro::models::futopt::FutOptModifyLot::symbol).documented("商品代碼"),
    field("ttva", "new_quantity", &::kavro::models::futopt::FutOptModifyLot::new_quantity)
        .documented("異動後有效總量"),
};

template <>
inline constexpr auto kRecord<::kavro::models::futopt::FutOptCancelOrderRequest> =
    RecordInfo{"FutOptCancelOrderRequest"};
template <>
inline constexpr auto kFields<::kavro::models::futopt::FutOptCancelOrderRequest> = FieldList{
    field("txse", "txse", &::kavro::models::futopt::FutOptCancelOrderRequest::txse),
    field("comm", "order_no", &::kavro::models::futopt::FutOptCancelOrderRequest::order_no),
    field("date", "date", &::kavro::models::futopt::FutOptCancelOrderRequest::date),
    field("symb", "symbol", &::kavro::models::futopt::FutOptCancelOrderRequest::symbol),
    field("_oxtp", "oxtp", &::kavro::models::futopt::FutOptCancelOrderRequest::oxtp),
};

}  // namespace kavro::util

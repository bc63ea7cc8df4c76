#pragma once
// The body of the stock cancel command, made from the `OrderResult` of the order to cancel.

#include <expected>
#include <string>

#include "kavro/models/enum_codec.h"
#include "kavro/models/stock/order_result.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

struct CancelOrderRequest {
  std::string txse;
  std::string order_no;
  std::string date;
  std::string asty;
  std::string stock_no;
  MarketType market_type = MarketType::Common;
  Oxtp oxtp = Oxtp::CancelOrder;
  bool operator==(const CancelOrderRequest&) const = default;
};

// CanNotModifyError when the order has no stock_no; an order without order number is cancelled by
// its sequence number with an empty "comm".
std::expected<CancelOrderRequest, GeneralError> make_cancel_from_result(const OrderResult& order);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::stock::CancelOrderRequest> = RecordInfo{"CancelOrderRequest"};
template <>
inline constexpr auto kFields<::kavro::models::stock::CancelOrderRequest> = FieldList{
    field("txse", "txse", &::kavro::models::stock::CancelOrderRequest::txse),
    field("comm", "order_no", &::kavro::models::stock::CancelOrderRequest::order_no),
    field("date", "date", &::kavro::models::stock::CancelOrderRequest::date),
    field("asty", "asty", &::kavro::models::stock::CancelOrderRequest::asty),
    field("symb", "stock_no", &::kavro::models::stock::CancelOrderRequest::stock_no),
    field("lino", "market_type", &::kavro::models::stock::CancelOrderRequest::market_type),
    field("_oxtp", "oxtp", &::kavro::models::stock::CancelOrderRequest::oxtp),
};

}  // namespace kavro::util

#pragma once
// The futures/options information requests of the catalogue, neither signed:
//
//   product list      "GetNFOMacomExt" on "TAOBOConMgmt"  FutOptItems {_json 1, lino, mark "TAIMEX"}
//                     alone: no account part, no common part
//   estimated margin  "WktXBFTXAcc" on "ICPXBF"           EstimateMarginRequest {_oxtp "600", lino,
//                     losh, symb, mark, exdt, txsh, and the option and second-leg keys present},
//                     with the account part and the SDK's futures/options common part
//
// Threads: methods::call (kavro/methods/method_call.h) sends each by its request type (kRequestType
// below) with the connector mutex held and waits for the reply under it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "kavro/models/enum_codec.h"
#include "kavro/models/futopt/futopt_order.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::methods {

inline constexpr RequestType kFutOptMappingRequest{"GetNFOMacomExt", "TAOBOConMgmt"};
inline constexpr RequestType kEstimateMarginRequest{"WktXBFTXAcc", "ICPXBF"};

struct FutOptItems {
  FutOptMarketType market_type = FutOptMarketType::Future;  // "lino": its request code
  std::string market{models::futopt::kFutOptMarket};
};

struct EstimateMarginRequest {
  Oxtp oxtp = Oxtp::EstimateMargin;
  FutOptMarketType market_type = FutOptMarketType::Future;
  BSAction buy_sell = BSAction::Buy;
  std::string symbol;
  std::string market{models::futopt::kFutOptMarket};
  std::string expired_date;
  std::optional<std::int64_t> lot;  // written as null when absent
  std::optional<CallPut> call_put;
  std::optional<std::string> exercise_price;
  std::optional<std::string> second_symbol;
  std::optional<CallPut> second_call_put;
  std::optional<std::string> second_exercise_price;
  std::optional<std::string> second_expired_date;
  std::optional<BSAction> second_buy_sell;
};

// The keys of a place-order body that the margin query sends, with "_oxtp" EstimateMargin and
// "mark" "TAIMEX"; price, price type, time in force, order type and user_def are dropped. The
// market type is taken as it stands (the caller folds the night markets).
EstimateMarginRequest to_estimate_margin_request(const models::futopt::FutOptOrderRequest& body);

}  // namespace kavro::methods

namespace kavro::methods {

// The request type of each record (call() in kavro/methods/method_call.h sends it by this).
template <>
inline constexpr const RequestType& kRequestType<FutOptItems> = kFutOptMappingRequest;
template <>
inline constexpr const RequestType& kRequestType<EstimateMarginRequest> = kEstimateMarginRequest;

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::FutOptItems> = RecordInfo{"FutOptItems"};
template <>
inline constexpr auto kFields<methods::FutOptItems> = FieldList{
    field("lino", "market_type", &methods::FutOptItems::market_type),
    field("mark", "market", &methods::FutOptItems::market),
};

template <>
inline constexpr auto kRecord<methods::EstimateMarginRequest> = RecordInfo{"EstimateMarginRequest"};
template <>
inline constexpr auto kFields<methods::EstimateMarginRequest> = FieldList{
    field("_oxtp", "oxtp", &methods::EstimateMarginRequest::oxtp),
    field("lino", "market_type", &methods::EstimateMarginRequest::market_type),
    field("losh", "buy_sell", &methods::EstimateMarginRequest::buy_sell),
    field("symb", "symbol", &methods::EstimateMarginRequest::symbol),
    field("mark", "market", &methods::EstimateMarginRequest::market),
    field("exdt", "expired_date", &methods::EstimateMarginRequest::expired_date),
    field("txsh", "lot", &methods::EstimateMarginRequest::lot, kOptional)
        .write_with(&futopt_order_detail::value_or_null<std::int64_t>),
    field("capu", "call_put", &methods::EstimateMarginRequest::call_put, kOptional),
    field("stpr", "exercise_price", &methods::EstimateMarginRequest::exercise_price, kOptional),
    field("sesy", "second_symbol", &methods::EstimateMarginRequest::second_symbol, kOptional),
    field("secp", "second_call_put", &methods::EstimateMarginRequest::second_call_put, kOptional),
    field("sesp", "second_exercise_price", &methods::EstimateMarginRequest::second_exercise_price, kOptional),
    field("seed", "second_expired_date", &methods::EstimateMarginRequest::second_expired_date, kOptional),
    field("sels", "second_buy_sell", &methods::EstimateMarginRequest::second_buy_sell, kOptional),
};

}  // namespace kavro::util

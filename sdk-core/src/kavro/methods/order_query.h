#pragma once
// The requests of the catalogue that list and read orders and fills: the day's batches and one
// batch's orders ("BatXBFTXOrd"), the stock and futures/options order results and order history
// ("GetXBFTXOrd"), the stock and futures/options fill history ("GetXBFTXFIL"), all on "ICPXBF",
// unsigned and send-and-wait.
//
// Each record holds only its own part of the parameter object; Command<Record> (command.h) adds the
// account part, the common part and "_json". No record here writes null: an absent optional is left
// out. Both market fields of FutOptOrderResultRequest write "lino"; the list, written after the
// single code, wins when both are set.
//
//   Command<OrderHistoryRequest>{account, common, {"20250101", "20250130"}}
//     -> {"_json":1,"_verb":1,"_zero":0,"clerk":"32800","comp":"6460","date":"20250101",
//         "date1":"20250130","domn":"1","sbdm":"0","sett":"26"}
//
// Pure values and functions apart from build_stock_query_body, which reads the clock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "kavro/models/enum_codec.h"
#include "util/record.h"
#include "vocabulary/constants.h"

namespace kavro::methods {

inline constexpr RequestType kGetOrderQuery{"GetXBFTXOrd", "ICPXBF"};
inline constexpr RequestType kGetFilledQuery{"GetXBFTXFIL", "ICPXBF"};
inline constexpr RequestType kBatchOrderQuery{"BatXBFTXOrd", "ICPXBF"};

// The day's batches: `oxtp` BatchOrderList, today's date.
struct BatchOrderListRequest {
  Oxtp oxtp = Oxtp::BatchOrderList;
  std::string date;
};

// The orders of one batch, from the date and sequence number of its BatchResult.
struct BatchOrderDetailRequest {
  Oxtp oxtp = Oxtp::BatchOrderDetail;
  std::string date;
  std::string batch_seq_no;
};

// The stock orders of one day; `verb` "1" asks for each order's modification records.
struct OrderResultRequest {
  std::string date;
  std::optional<std::string> date1;
  std::optional<std::string> txse;
  std::optional<std::string> symbol;
  std::optional<std::string> verb;
  std::optional<MarketType> market_type;
  std::int32_t zero = 0;
};

// The futures/options order results and order history.
struct FutOptOrderResultRequest {
  std::optional<std::string> date;
  std::optional<std::string> date1;
  std::optional<std::string> txse;
  std::optional<std::string> symbol;
  std::optional<std::string> verb;
  std::optional<FutOptMarketType> market_type;
  std::optional<std::vector<std::int32_t>> market_type2;
  std::int32_t zero = 0;
};

// The stock orders of a date range; here the detail flag travels as a number.
struct OrderHistoryRequest {
  std::string date;
  std::optional<std::string> date1;
  std::int32_t verb = 1;
  std::int32_t zero = 0;
};

// The stock fills of a date range.
struct DealtHistoryRequest {
  std::string date;
  std::optional<std::string> date1;
  std::int32_t zero = 0;
};

namespace futopt {

// The futures/options fills of one market over a date range.
struct DealtHistoryRequest {
  FutOptMarketType market_type = FutOptMarketType::Future;
  std::string date;
  std::optional<std::string> date1;
  std::int32_t zero = 0;
};

}  // namespace futopt

// The stock order results of today (local date); `verb` "1" for the modification records.
OrderResultRequest build_stock_query_body(std::optional<std::string> verb);

// The request type of the batch records (call() in kavro/methods/method_call.h sends them by it);
// the order and fill records go out as the query that takes them names (kGetOrderQuery,
// kGetFilledQuery).
template <>
inline constexpr const RequestType& kRequestType<BatchOrderListRequest> = kBatchOrderQuery;
template <>
inline constexpr const RequestType& kRequestType<BatchOrderDetailRequest> = kBatchOrderQuery;

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::BatchOrderListRequest> = RecordInfo{"BatchOrderListRequest"};
template <>
inline constexpr auto kFields<methods::BatchOrderListRequest> = FieldList{
    field("_oxtp", "oxtp", &methods::BatchOrderListRequest::oxtp),
    field("date", "date", &methods::BatchOrderListRequest::date),
};

template <>
inline constexpr auto kRecord<methods::BatchOrderDetailRequest> = RecordInfo{"BatchOrderDetailRequest"};
template <>
inline constexpr auto kFields<methods::BatchOrderDetailRequest> = FieldList{
    field("_oxtp", "oxtp", &methods::BatchOrderDetailRequest::oxtp),
    field("date", "date", &methods::BatchOrderDetailRequest::date),
    field("txse", "batch_seq_no", &methods::BatchOrderDetailRequest::batch_seq_no),
};

template <>
inline constexpr auto kRecord<methods::OrderResultRequest> = RecordInfo{"OrderResultRequest"};
template <>
inline constexpr auto kFields<methods::OrderResultRequest> = FieldList{
    field("date", "date", &methods::OrderResultRequest::date),
    field("date1", "date1", &methods::OrderResultRequest::date1, kOptional),
    field("txse", "txse", &methods::OrderResultRequest::txse, kOptional),
    field("symb", "symbol", &methods::OrderResultRequest::symbol, kOptional),
    field("_verb", "verb", &methods::OrderResultRequest::verb, kOptional),
    field("lino", "market_type", &methods::OrderResultRequest::market_type, kOptional),
    field("_zero", "_zero", &methods::OrderResultRequest::zero),
};

template <>
inline constexpr auto kRecord<methods::FutOptOrderResultRequest> = RecordInfo{"FutOptOrderResultRequest"};
template <>
inline constexpr auto kFields<methods::FutOptOrderResultRequest> = FieldList{
    field("date", "date", &methods::FutOptOrderResultRequest::date, kOptional),
    field("date1", "date1", &methods::FutOptOrderResultRequest::date1, kOptional),
    field("txse", "txse", &methods::FutOptOrderResultRequest::txse, kOptional),
    field("symb", "symbol", &methods::FutOptOrderResultRequest::symbol, kOptional),
    field("_verb", "verb", &methods::FutOptOrderResultRequest::verb, kOptional),
    field("lino", "market_type", &methods::FutOptOrderResultRequest::market_type, kOptional),
    field("lino", "market_type2", &methods::FutOptOrderResultRequest::market_type2, kOptional),
    field("_zero", "_zero", &methods::FutOptOrderResultRequest::zero),
};

template <>
inline constexpr auto kRecord<methods::OrderHistoryRequest> = RecordInfo{"OrderHistoryRequest"};
template <>
inline constexpr auto kFields<methods::OrderHistoryRequest> = FieldList{
    field("date", "date", &methods::OrderHistoryRequest::date),
    field("date1", "date1", &methods::OrderHistoryRequest::date1, kOptional),
    field("_verb", "verb", &methods::OrderHistoryRequest::verb),
    field("_zero", "_zero", &methods::OrderHistoryRequest::zero),
};

template <>
inline constexpr auto kRecord<methods::DealtHistoryRequest> = RecordInfo{"DealtHistoryRequest"};
template <>
inline constexpr auto kFields<methods::DealtHistoryRequest> = FieldList{
    field("date", "date", &methods::DealtHistoryRequest::date),
    field("date1", "date1", &methods::DealtHistoryRequest::date1, kOptional),
    field("_zero", "_zero", &methods::DealtHistoryRequest::zero),
};

template <>
inline constexpr auto kRecord<methods::futopt::DealtHistoryRequest> = RecordInfo{"DealtHistoryRequest"};
template <>
inline constexpr auto kFields<methods::futopt::DealtHistoryRequest> = FieldList{
    field("lino", "market_type", &methods::futopt::DealtHistoryRequest::market_type),
    field("date", "date", &methods::futopt::DealtHistoryRequest::date),
    field("date1", "date1", &methods::futopt::DealtHistoryRequest::date1, kOptional),
    field("_zero", "_zero", &methods::futopt::DealtHistoryRequest::zero),
};

}  // namespace kavro::util

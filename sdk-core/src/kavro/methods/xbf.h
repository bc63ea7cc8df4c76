#pragma once
// The cash and stock reservation and stock transfer requests of the catalogue: their bodies, their
// builders and their request types. All go to "ICPXBF": the applications as "VetXBFTXORD", the
// queries as "LetXBFTXORD". Each body holds only its own keys; the command wrapper
// (kavro/methods/command.h) adds the account part, the SDK's stock common part and "_json". None
// of these requests is signed.
//
//   reserve cash          RawReserveCashApply    {_form "100", lino "100", symb "TWD", txsh amount}
//   reservation summary   RawReserveCashQuery    {_form "100", _oxtz "120"}
//   reserve stock         RawReserveStockApply   {_form "110", lino "100", symb, txsh quantity}
//   reserved stocks       RawReserveStockQuery   {_form "110"}
//   transferable stocks   RawTransferQuery       {_form "120", _oxtz "120"}
//   transfer stock        RawTransferStockApply  {_form "120", symb, txsh quantity, op_b, op_a}
//   transfers             RawTransferQuery       {_form "120", _oxtz "0", date?, rtdt?, symb?}
//
// Amounts and quantities travel as decimal text. Optional keys are left out when absent, never
// written as null.
//
// Threads: methods::call (kavro/methods/method_call.h) sends each by its request type (kRequestType
// below) with the connector mutex held and waits for the reply under it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::methods {

inline constexpr RequestType kXbfApplyRequest{
    .operation = "VetXBFTXORD", .interface = "ICPXBF", .changes_state = true};
inline constexpr RequestType kXbfQueryRequest{"LetXBFTXORD", "ICPXBF"};

struct RawReserveCashApply {
  std::string form;
  std::string lino;
  std::string symb;
  std::string txsh;
};

struct RawReserveStockApply {
  std::string form;
  std::string lino;
  std::string symb;
  std::string txsh;
};

struct RawReserveCashQuery {
  std::string form;
  std::string oxtz;
  std::optional<std::string> date;
  std::optional<std::string> rtdt;
};

struct RawReserveStockQuery {
  std::string form;
  std::optional<std::string> mark;
  std::optional<std::string> symb;
};

struct RawTransferStockApply {
  std::string form;
  std::string symb;
  std::string txsh;
  std::string op_b;  // the receiving branch
  std::string op_a;  // the receiving account
};

struct RawTransferQuery {
  std::string form;
  std::string oxtz;
  std::optional<std::string> date;
  std::optional<std::string> rtdt;
  std::optional<std::string> mark;
  std::optional<std::string> symb;
};

RawReserveCashApply new_reserve_cash_request(std::int64_t amount);
RawReserveCashQuery new_reserve_cash_query_request();
RawReserveStockApply new_reserve_stock_request(std::string stock_no, std::int64_t quantity);
RawReserveStockQuery new_reserved_stocks_request();
RawTransferQuery new_transfer_inventory_request();
RawTransferStockApply new_transfer_stock_request(std::string target_branch_no, std::string target_account,
                                                 std::string stock_no, std::int64_t quantity);
// The texts go out exactly as given: no date check or conversion, no default.
RawTransferQuery new_transfer_query_request(std::optional<std::string> start_date,
                                            std::optional<std::string> end_date,
                                            std::optional<std::string> stock_no);

}  // namespace kavro::methods

namespace kavro::methods {

// The request type of each record (call() in kavro/methods/method_call.h sends it by this).
template <>
inline constexpr const RequestType& kRequestType<RawReserveCashApply> = kXbfApplyRequest;
template <>
inline constexpr const RequestType& kRequestType<RawReserveCashQuery> = kXbfQueryRequest;
template <>
inline constexpr const RequestType& kRequestType<RawReserveStockApply> = kXbfApplyRequest;
template <>
inline constexpr const RequestType& kRequestType<RawReserveStockQuery> = kXbfQueryRequest;
template <>
inline constexpr const RequestType& kRequestType<RawTransferStockApply> = kXbfApplyRequest;
template <>
inline constexpr const RequestType& kRequestType<RawTransferQuery> = kXbfQueryRequest;

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::RawReserveCashApply> = RecordInfo{"RawReserveCashApply"};
template <>
inline constexpr auto kFields<methods::RawReserveCashApply> = FieldList{
    field("_form", "form", &methods::RawReserveCashApply::form),
    field("lino", "lino", &methods::RawReserveCashApply::lino),
    field("symb", "symb", &methods::RawReserveCashApply::symb),
    field("txsh", "txsh", &methods::RawReserveCashApply::txsh),
};

template <>
inline constexpr auto kRecord<methods::RawReserveStockApply> = RecordInfo{"RawReserveStockApply"};
template <>
inline constexpr auto kFields<methods::RawReserveStockApply> = FieldList{
    field("_form", "form", &methods::RawReserveStockApply::form),
    field("lino", "lino", &methods::RawReserveStockApply::lino),
    field("symb", "symb", &methods::RawReserveStockApply::symb),
    field("txsh", "txsh", &methods::RawReserveStockApply::txsh),
};

template <>
inline constexpr auto kRecord<methods::RawReserveCashQuery> = RecordInfo{"RawReserveCashQuery"};
template <>
inline constexpr auto kFields<methods::RawReserveCashQuery> = FieldList{
    field("_form", "form", &methods::RawReserveCashQuery::form),
    field("_oxtz", "oxtz", &methods::RawReserveCashQuery::oxtz),
    field("date", "date", &methods::RawReserveCashQuery::date, kOptional),
    field("rtdt", "rtdt", &methods::RawReserveCashQuery::rtdt, kOptional),
};

template <>
inline constexpr auto kRecord<methods::RawReserveStockQuery> = RecordInfo{"RawReserveStockQuery"};
template <>
inline constexpr auto kFields<methods::RawReserveStockQuery> = FieldList{
    field("_form", "form", &methods::RawReserveStockQuery::form),
    field("mark", "mark", &methods::RawReserveStockQuery::mark, kOptional),
    field("symb", "symb", &methods::RawReserveStockQuery::symb, kOptional),
};

template <>
inline constexpr auto kRecord<methods::RawTransferStockApply> = RecordInfo{"RawTransferStockApply"};
template <>
inline constexpr auto kFields<methods::RawTransferStockApply> = FieldList{
    field("_form", "form", &methods::RawTransferStockApply::form),
    field("symb", "symb", &methods::RawTransferStockApply::symb),
    field("txsh", "txsh", &methods::RawTransferStockApply::txsh),
    field("op_b", "op_b", &methods::RawTransferStockApply::op_b),
    field("op_a", "op_a", &methods::RawTransferStockApply::op_a),
};

template <>
inline constexpr auto kRecord<methods::RawTransferQuery> = RecordInfo{"RawTransferQuery"};
template <>
inline constexpr auto kFields<methods::RawTransferQuery> = FieldList{
    field("_form", "form", &methods::RawTransferQuery::form),
    field("_oxtz", "oxtz", &methods::RawTransferQuery::oxtz),
    field("date", "date", &methods::RawTransferQuery::date, kOptional),
    field("rtdt", "rtdt", &methods::RawTransferQuery::rtdt, kOptional),
    field("mark", "mark", &methods::RawTransferQuery::mark, kOptional),
    field("symb", "symb", &methods::RawTransferQuery::symb, kOptional),
};

}  // namespace kavro::util

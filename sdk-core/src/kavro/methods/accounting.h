#pragma once
// The stock accounting requests of the catalogue: their bodies and request types. Each body
// holds only its own keys; the command wrapper (kavro/methods/command.h) adds the account part, the
// SDK's stock common part and "_json", and a body key that is also a common key ("_oxtp") replaces
// the common value. None of these requests is signed.
//
//   inventories          "WktXBFTXAcc" on "ICPXBF"   InventoryRequest {lino "0", sess "0", txcp "IK1SBB"}
//   bank balance         "RepXBBASLDR" on "ICPXBB"   BankRemainRequest {asac "0", txcp "-"}
//   unrealized gains     "RepXBBASLDR" on "ICPXBB"   UnrealizedProfit {_oxtp "301", asac "0", txcp "WTQ"}
//   realized gains       "RepXBBOPLDR" on "ICPXBB"   RealizedProfit (date under "agld" and "date")
//   settlements          "RepXBBOPLDR" on "ICPXBB"   QuerySettlementsRequest {_oxtp "300", asac "0", peri}
//   day-trade / quota    "RepXBIFSINS" on "ICPXBI"   MarginLoanQuota {lino "0", symb, _mref "2"}
//   margin maintenance   "MTMXPXFIAST" on "XCPRAL"   MaintenanceNew {mode "0", txcp "1001", asac "0", ptid}
//   symbol quote         "GetNFSLists" on "TASBSComMgmt"  QuerySymbolQuote {lino, symb, date (UTC)}
//   symbol snapshot      "JetXPJDXJOB" on "XCPRAL"   QuerySymbolSnapshot: its own constants, no account
//                                                    part and no common part ("domn", "comp" are its own)
//
// Threads: methods::call (kavro/methods/method_call.h) sends each by its request type (kRequestType
// below) with the connector mutex held and waits for the reply under it.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::methods {

inline constexpr RequestType kInventoriesRequest{"WktXBFTXAcc", "ICPXBF"};
inline constexpr RequestType kBankRemainRequest{"RepXBBASLDR", "ICPXBB"};
inline constexpr RequestType kUnrealizedRequest{"RepXBBASLDR", "ICPXBB"};
inline constexpr RequestType kRealizedRequest{"RepXBBOPLDR", "ICPXBB"};
inline constexpr RequestType kSettlementRequest{"RepXBBOPLDR", "ICPXBB"};
inline constexpr RequestType kStockInfoRequest{"RepXBIFSINS", "ICPXBI"};
inline constexpr RequestType kMaintenanceRequest{"MTMXPXFIAST", "XCPRAL"};
inline constexpr RequestType kSymbolQuoteRequest{"GetNFSLists", "TASBSComMgmt"};
inline constexpr RequestType kSymbolSnapshotRequest{"JetXPJDXJOB", "XCPRAL"};

struct InventoryRequest {
  std::string lino = "0";
  std::string sess = "0";
  std::string txcp = "IK1SBB";
};

struct BankRemainRequest {
  std::string asac = "0";
  std::string txcp = "-";
};

struct UnrealizedProfit {
  std::string oxtp = "301";
  std::string asac = "0";
  std::string txcp = "WTQ";
};

struct RealizedProfit {
  std::string oxtp = "301";
  std::string asac = "0";
  std::string peri = "9";
  std::string txcp = "WTQ";
  std::string date;   // key "agld"
  std::string date1;  // key "date"
};

struct QuerySettlementsRequest {
  std::string oxtp;
  std::string asac;
  std::string peri;
};

struct MarginLoanQuota {
  std::string lino;
  std::string symb;
  std::string mref;
};

// ---- margin maintenance, symbol quotes and snapshots

struct MaintenanceNew {
  std::string mode;
  std::string txcp;
  std::string asac;
  std::string ptid;
};

struct QuerySymbolQuote {
  std::string lino;
  std::string symb;
  std::string date;
};

struct QuerySymbolSnapshot {
  std::string domn;
  std::string peri;
  std::string date;
  std::string lino;
  std::string mode;
  std::string comp;
  std::string ptid;
  std::string file;
  std::string revi;
  std::string jdst;
};

// `_oxtp` "301", `asac` "0", `peri` "9", `txcp` "WTQ"; `agld` = `agld`, `date` = `date`.
RealizedProfit new_realized_request(std::string agld, std::string date);
// `_oxtp` "300", `asac` "0", `peri` = the given period code.
QuerySettlementsRequest settlement_request_defaults(std::string peri);
// `lino` "0", `symb` = the symbol unchanged, `_mref` "2".
MarginLoanQuota new_stock_info_request(std::string symbol);
// `mode` "0", `txcp` "1001", `asac` "0", `ptid` = the account number.
MaintenanceNew new_maintenance_request(std::string account_no);

// The market code of a market-type name: "IntradayOdd" "20", "Fixing" "30", any other text "0"
// (exact, case-sensitive).
std::string_view symbol_market_code(std::string_view market_type_name);
// `lino` = the market code of the name, `symb` = the symbol unchanged, `date` = today in UTC,
// "%Y%m%d" (not the local date).
QuerySymbolQuote new_symbol_quote_request(std::string symbol, std::string_view market_type_name);
// `lino` and `date` as the quote; `revi` = ",[" + the stock-type codes joined by "," + "]@JSON"
// ("Stock" 0, "CovertBond" 1, "Warrent" 2, "EtfAndEtn" 3, "BondWithWarrent" 4, "ForeignStock" 5,
// "CGS" 6, any other name 0), in the given order; the other members are constants.
QuerySymbolSnapshot new_symbol_snapshot_request(std::string_view market_type_name,
                                                const std::vector<std::string>& stock_type_names);

}  // namespace kavro::methods

namespace kavro::methods {

// The request type of each record (call() in kavro/methods/method_call.h sends it by this).
template <>
inline constexpr const RequestType& kRequestType<InventoryRequest> = kInventoriesRequest;
template <>
inline constexpr const RequestType& kRequestType<BankRemainRequest> = kBankRemainRequest;
template <>
inline constexpr const RequestType& kRequestType<UnrealizedProfit> = kUnrealizedRequest;
template <>
inline constexpr const RequestType& kRequestType<RealizedProfit> = kRealizedRequest;
template <>
inline constexpr const RequestType& kRequestType<QuerySettlementsRequest> = kSettlementRequest;
template <>
inline constexpr const RequestType& kRequestType<MarginLoanQuota> = kStockInfoRequest;
template <>
inline constexpr const RequestType& kRequestType<MaintenanceNew> = kMaintenanceRequest;
template <>
inline constexpr const RequestType& kRequestType<QuerySymbolQuote> = kSymbolQuoteRequest;
template <>
inline constexpr const RequestType& kRequestType<QuerySymbolSnapshot> = kSymbolSnapshotRequest;

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::InventoryRequest> = RecordInfo{"Inventory"};
template <>
inline constexpr auto kFields<methods::InventoryRequest> = FieldList{
    field("lino", "lino", &methods::InventoryRequest::lino),
    field("sess", "sess", &methods::InventoryRequest::sess),
    field("txcp", "txcp", &methods::InventoryRequest::txcp),
};

template <>
inline constexpr auto kRecord<methods::BankRemainRequest> = RecordInfo{"BankRemain"};
template <>
inline constexpr auto kFields<methods::BankRemainRequest> = FieldList{
    field("asac", "asac", &methods::BankRemainRequest::asac),
    field("txcp", "txcp", &methods::BankRemainRequest::txcp),
};

template <>
inline constexpr auto kRecord<methods::UnrealizedProfit> = RecordInfo{"UnrealizedProfit"};
template <>
inline constexpr auto kFields<methods::UnrealizedProfit> = FieldList{
    field("_oxtp", "_oxtp", &methods::UnrealizedProfit::oxtp),
    field("asac", "asac", &methods::UnrealizedProfit::asac),
    field("txcp", "txcp", &methods::UnrealizedProfit::txcp),
};

template <>
inline constexpr auto kRecord<methods::RealizedProfit> = RecordInfo{"RealizedProfit"};
template <>
inline constexpr auto kFields<methods::RealizedProfit> = FieldList{
    field("_oxtp", "_oxtp", &methods::RealizedProfit::oxtp),
    field("asac", "asac", &methods::RealizedProfit::asac),
    field("peri", "peri", &methods::RealizedProfit::peri),
    field("txcp", "txcp", &methods::RealizedProfit::txcp),
    field("agld", "date", &methods::RealizedProfit::date),
    field("date", "date1", &methods::RealizedProfit::date1),
};

template <>
inline constexpr auto kRecord<methods::QuerySettlementsRequest> = RecordInfo{"QuerySettlementsRequest"};
template <>
inline constexpr auto kFields<methods::QuerySettlementsRequest> = FieldList{
    field("_oxtp", "_oxtp", &methods::QuerySettlementsRequest::oxtp),
    field("asac", "asac", &methods::QuerySettlementsRequest::asac),
    field("peri", "peri", &methods::QuerySettlementsRequest::peri),
};

template <>
inline constexpr auto kRecord<methods::MarginLoanQuota> = RecordInfo{"MarginLoanQuota"};
template <>
inline constexpr auto kFields<methods::MarginLoanQuota> = FieldList{
    field("lino", "lino", &methods::MarginLoanQuota::lino),
    field("symb", "symb", &methods::MarginLoanQuota::symb),
    field("_mref", "_mref", &methods::MarginLoanQuota::mref),
};

template <>
inline constexpr auto kRecord<methods::MaintenanceNew> = RecordInfo{"MaintenanceNew"};
template <>
inline constexpr auto kFields<methods::MaintenanceNew> = FieldList{
    field("mode", "mode", &methods::MaintenanceNew::mode),
    field("txcp", "txcp", &methods::MaintenanceNew::txcp),
    field("asac", "asac", &methods::MaintenanceNew::asac),
    field("ptid", "ptid", &methods::MaintenanceNew::ptid),
};

template <>
inline constexpr auto kRecord<methods::QuerySymbolQuote> = RecordInfo{"QuerySymbolQuote"};
template <>
inline constexpr auto kFields<methods::QuerySymbolQuote> = FieldList{
    field("lino", "lino", &methods::QuerySymbolQuote::lino),
    field("symb", "symb", &methods::QuerySymbolQuote::symb),
    field("date", "date", &methods::QuerySymbolQuote::date),
};

template <>
inline constexpr auto kRecord<methods::QuerySymbolSnapshot> = RecordInfo{"QuerySymbolSnapshot"};
template <>
inline constexpr auto kFields<methods::QuerySymbolSnapshot> = FieldList{
    field("domn", "domn", &methods::QuerySymbolSnapshot::domn),
    field("peri", "peri", &methods::QuerySymbolSnapshot::peri),
    field("date", "date", &methods::QuerySymbolSnapshot::date),
    field("lino", "lino", &methods::QuerySymbolSnapshot::lino),
    field("mode", "mode", &methods::QuerySymbolSnapshot::mode),
    field("comp", "comp", &methods::QuerySymbolSnapshot::comp),
    field("ptid", "ptid", &methods::QuerySymbolSnapshot::ptid),
    field("file", "file", &methods::QuerySymbolSnapshot::file),
    field("revi", "revi", &methods::QuerySymbolSnapshot::revi),
    field("jdst", "jdst", &methods::QuerySymbolSnapshot::jdst),
};

}  // namespace kavro::util

#pragma once
// The stock accounting requests of the catalogue: their bodies and their waiting senders. Each body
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
//
// Threads: the senders are called with the connector mutex held and wait for the reply under it
// (kavro/methods/mod.h).

#include <expected>
#include <string>

#include "kavro/error.h"
#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro {
class WsConnector;
}  // namespace kavro

namespace kavro::methods {

inline constexpr RequestType kInventoriesRequest{"WktXBFTXAcc", "ICPXBF"};
inline constexpr RequestType kBankRemainRequest{"RepXBBASLDR", "ICPXBB"};
inline constexpr RequestType kUnrealizedRequest{"RepXBBASLDR", "ICPXBB"};
inline constexpr RequestType kRealizedRequest{"RepXBBOPLDR", "ICPXBB"};
inline constexpr RequestType kSettlementRequest{"RepXBBOPLDR", "ICPXBB"};
inline constexpr RequestType kStockInfoRequest{"RepXBIFSINS", "ICPXBI"};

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

// `_oxtp` "301", `asac` "0", `peri` "9", `txcp` "WTQ"; `agld` = `agld`, `date` = `date`.
RealizedProfit new_realized_request(std::string agld, std::string date);
// `_oxtp` "300", `asac` "0", `peri` = the given period code.
QuerySettlementsRequest settlement_request_defaults(std::string peri);
// `lino` "0", `symb` = the symbol unchanged, `_mref` "2".
MarginLoanQuota new_stock_info_request(std::string symbol);

// The waiting senders: the reply value after its status check, or the call's error.
std::expected<util::Json, GeneralError> call_inventories(WsConnector& connector,
                                                         const Command<InventoryRequest>& command);
std::expected<util::Json, GeneralError> call_bank_remain(WsConnector& connector,
                                                         const Command<BankRemainRequest>& command);
std::expected<util::Json, GeneralError> call_unrealized_gains(WsConnector& connector,
                                                              const Command<UnrealizedProfit>& command);
std::expected<util::Json, GeneralError> call_realized_gains(WsConnector& connector,
                                                            const Command<RealizedProfit>& command);
std::expected<util::Json, GeneralError> call_query_settlement(WsConnector& connector,
                                                              const Command<QuerySettlementsRequest>& command);
std::expected<util::Json, GeneralError> call_margin_quota(WsConnector& connector,
                                                          const Command<MarginLoanQuota>& command);

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::InventoryRequest> = RecordInfo{"Inventory"};
template <>
inline constexpr auto kFields<methods::InventoryRequest> = std::tuple{
    field("lino", "lino", &methods::InventoryRequest::lino),
    field("sess", "sess", &methods::InventoryRequest::sess),
    field("txcp", "txcp", &methods::InventoryRequest::txcp),
};

template <>
inline constexpr auto kRecord<methods::BankRemainRequest> = RecordInfo{"BankRemain"};
template <>
inline constexpr auto kFields<methods::BankRemainRequest> = std::tuple{
    field("asac", "asac", &methods::BankRemainRequest::asac),
    field("txcp", "txcp", &methods::BankRemainRequest::txcp),
};

template <>
inline constexpr auto kRecord<methods::UnrealizedProfit> = RecordInfo{"UnrealizedProfit"};
template <>
inline constexpr auto kFields<methods::UnrealizedProfit> = std::tuple{
    field("_oxtp", "_oxtp", &methods::UnrealizedProfit::oxtp),
    field("asac", "asac", &methods::UnrealizedProfit::asac),
    field("txcp", "txcp", &methods::UnrealizedProfit::txcp),
};

template <>
inline constexpr auto kRecord<methods::RealizedProfit> = RecordInfo{"RealizedProfit"};
template <>
inline constexpr auto kFields<methods::RealizedProfit> = std::tuple{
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
inline constexpr auto kFields<methods::QuerySettlementsRequest> = std::tuple{
    field("_oxtp", "_oxtp", &methods::QuerySettlementsRequest::oxtp),
    field("asac", "asac", &methods::QuerySettlementsRequest::asac),
    field("peri", "peri", &methods::QuerySettlementsRequest::peri),
};

template <>
inline constexpr auto kRecord<methods::MarginLoanQuota> = RecordInfo{"MarginLoanQuota"};
template <>
inline constexpr auto kFields<methods::MarginLoanQuota> = std::tuple{
    field("lino", "lino", &methods::MarginLoanQuota::lino),
    field("symb", "symb", &methods::MarginLoanQuota::symb),
    field("_mref", "_mref", &methods::MarginLoanQuota::mref),
};

}  // namespace kavro::util

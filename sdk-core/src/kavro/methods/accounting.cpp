#include "kavro/methods/accounting.h"

#include <utility>

#include "kavro/methods/mod.h"

namespace kavro::methods {

RealizedProfit new_realized_request(std::string agld, std::string date) {
  RealizedProfit out;
  out.date = std::move(agld);
  out.date1 = std::move(date);
  return out;
}

QuerySettlementsRequest settlement_request_defaults(std::string peri) { return {"300", "0", std::move(peri)}; }

MarginLoanQuota new_stock_info_request(std::string symbol) { return {"0", std::move(symbol), "2"}; }

std::expected<util::Json, GeneralError> call_inventories(WsConnector& connector,
                                                         const Command<InventoryRequest>& command) {
  return call_method(connector, kInventoriesRequest, command);
}

std::expected<util::Json, GeneralError> call_bank_remain(WsConnector& connector,
                                                         const Command<BankRemainRequest>& command) {
  return call_method(connector, kBankRemainRequest, command);
}

std::expected<util::Json, GeneralError> call_unrealized_gains(WsConnector& connector,
                                                              const Command<UnrealizedProfit>& command) {
  return call_method(connector, kUnrealizedRequest, command);
}

std::expected<util::Json, GeneralError> call_realized_gains(WsConnector& connector,
                                                            const Command<RealizedProfit>& command) {
  return call_method(connector, kRealizedRequest, command);
}

std::expected<util::Json, GeneralError> call_query_settlement(WsConnector& connector,
                                                              const Command<QuerySettlementsRequest>& command) {
  return call_method(connector, kSettlementRequest, command);
}

std::expected<util::Json, GeneralError> call_margin_quota(WsConnector& connector,
                                                          const Command<MarginLoanQuota>& command) {
  return call_method(connector, kStockInfoRequest, command);
}

}  // namespace kavro::methods

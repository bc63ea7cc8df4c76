#include "kavro/methods/futopt_accounting.h"

#include <utility>

#include "kavro/methods/mod.h"

namespace kavro::methods::futopt {

InventoryRequest new_inventory_request(std::string start_date, std::optional<std::string> end_date) {
  InventoryRequest out;
  out.date = std::move(start_date);
  out.date1 = std::move(end_date);
  return out;
}

std::expected<util::Json, GeneralError> call_get_equity(WsConnector& connector,
                                                        const Command<EquityRequest>& command) {
  return call_method(connector, kEquityRequest, command);
}

std::expected<util::Json, GeneralError> call_get_futopt_inventory(WsConnector& connector,
                                                                  const Command<InventoryRequest>& command) {
  return call_method(connector, kCloseRecordRequest, command);
}

std::expected<util::Json, GeneralError> call_hybrid_position(WsConnector& connector,
                                                             const Command<HybridPositionRequest>& command) {
  return call_method(connector, kPositionRequest, command);
}

std::expected<util::Json, GeneralError> call_single_position(WsConnector& connector,
                                                             const Command<SinglePositionRequest>& command) {
  return call_method(connector, kPositionRequest, command);
}

}  // namespace kavro::methods::futopt

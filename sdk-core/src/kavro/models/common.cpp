/*
 * Builds the default routing part for each market; values are positional, so they follow
 * StockCommon's member order.
 */
#include "kavro/models/common.h"

namespace kavro::models {

StockCommon stock_contract_defaults() {
  return StockCommon{std::nullopt, std::nullopt, "1", "0", std::nullopt};
}

StockCommon futopt_contract_defaults() {
  return StockCommon{std::nullopt, std::nullopt, "2", "0", std::nullopt};
}

}  // namespace kavro::models

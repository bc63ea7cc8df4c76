#include "kavro/models/common.h"

namespace kavro::models {

namespace {
void merge(util::Json written, util::Json& object) {
  for (auto& [key, value] : written.get_ref<util::Json::object_t&>()) object[key] = std::move(value);
}
}  // namespace

StockCommon stock_contract_defaults() {
  return StockCommon{std::nullopt, std::nullopt, "1", "0", std::nullopt};
}

StockCommon futopt_contract_defaults() {
  return StockCommon{std::nullopt, std::nullopt, "2", "0", std::nullopt};
}

void serialize_account_keys(const models::auth::Account& account, util::Json& object) {
  merge(util::write_record(account), object);
}

void serialize_stock_common_keys(const StockCommon& common, util::Json& object) {
  merge(util::write_record(common), object);
}

}  // namespace kavro::models

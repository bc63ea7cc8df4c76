/*
 * Reads the reply's wrapper as a record, then passes each list element to read_inventory, so one
 * position's rules live in a single place.
 */
#include "kavro/models/stock/inventory.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

std::expected<Inventory, util::JsonError> read_inventory(const util::Json& value) {
  // The record has flattened parts, so it has no positional form.
  if (!value.is_object())
    return std::unexpected(util::JsonError::invalid_type(value, "struct InventoryInner"));
  auto record = util::read_record<Inventory>(value);
  if (!record) return std::unexpected(std::move(record.error()));
  // The flattened odd-lot keys are required, so a position of another order type still fails when
  // one is missing, even though its figures are reset here.
  if (record->order_type != OrderType::Stock) record->odd = InventoryOdd{};
  return record;
}

std::expected<std::vector<Inventory>, GeneralError> inventories_from_reply(const util::Json& reply) {
  auto wrapper = util::read_record<InventoryResponse>(reply);
  // A wrapper failure is reported as a JSON error, whereas a position failure below becomes a
  // response parse error.
  if (!wrapper) return std::unexpected(GeneralError::json(std::move(wrapper.error().message)));
  if (!wrapper->xbftxacc) return std::vector<Inventory>{};
  const util::Json* list = json_list_at(*wrapper->xbftxacc, "/XBBACCFSS/XBBACCFSS");
  if (list == nullptr) return std::vector<Inventory>{};
  auto records = read_each<Inventory>(*list, &read_inventory);
  if (!records)
    return std::unexpected(GeneralError(KavroError::response_parse_error(records.error().message)));
  return std::move(*records);
}

}  // namespace kavro::models::stock

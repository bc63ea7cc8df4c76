#include "kavro/models/stock/unrealized.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

namespace {

std::expected<UnrealizedData, util::JsonError> read_unrealized(const util::Json& value) {
  auto r = util::read_record<Unrealized>(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return UnrealizedData{
      std::move(r->date), std::move(r->branch_no), std::move(r->account), std::move(r->stock_no),
      r->buy_sell,        r->order_type,           r->cost_price,         r->tradable_qty,
      r->today_qty,       r->unrealized_profit,    r->unrealized_loss};
}

}  // namespace

std::expected<std::vector<UnrealizedData>, GeneralError> unrealized_from_reply(const util::Json& reply) {
  auto wrapper = util::read_record<UnrealizedResponse>(reply);
  if (!wrapper) return std::unexpected(GeneralError::json(std::move(wrapper.error().message)));
  if (!wrapper->xbbasldrs) return std::vector<UnrealizedData>{};
  const util::Json* list = json_list_at(*wrapper->xbbasldrs, "/XBBASLDRS/0/XBBASSETS/XBBASSETS");
  if (list == nullptr) return std::vector<UnrealizedData>{};
  auto records = read_each<UnrealizedData>(*list, &read_unrealized);
  if (!records)
    return std::unexpected(GeneralError(KavroError::response_parse_error(records.error().message)));
  return std::move(*records);
}

}  // namespace kavro::models::stock

/*
 * Reads the open positions of a reply into a list, with finish putting each record's account
 * number in place.
 */
#include "kavro/models/stock/unrealized.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

void finish(UnrealizedData& record) {
  // Run once per record: sett is empty afterwards, so a second call would blank the account.
  record.account = std::exchange(record.sources, UnrealizedSources{}).sett;
}

std::expected<std::vector<UnrealizedData>, GeneralError> unrealized_from_reply(const util::Json& reply) {
  auto wrapper = util::read_record<UnrealizedResponse>(reply);
  if (!wrapper) return std::unexpected(GeneralError::json(std::move(wrapper.error().message)));
  if (!wrapper->xbbasldrs) return std::vector<UnrealizedData>{};
  const util::Json* list = json_list_at(*wrapper->xbbasldrs, "/XBBASLDRS/0/XBBASSETS/XBBASSETS");
  // Having no positions is a normal result here, not an error.
  if (list == nullptr) return std::vector<UnrealizedData>{};
  auto records = read_each<UnrealizedData>(*list, &read_finished<UnrealizedData>);
  if (!records)
    return std::unexpected(GeneralError(KavroError::response_parse_error(records.error().message)));
  return std::move(*records);
}

}  // namespace kavro::models::stock

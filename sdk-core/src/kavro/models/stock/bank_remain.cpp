/*
 * Picks one balance record out of a nested list by filtering on currency first and reading
 * afterwards. An empty list and one without a match end in the same error.
 */
#include "kavro/models/stock/bank_remain.h"

#include <optional>
#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

namespace {

bool in_twd(const util::Json& element) {
  if (!element.is_object()) return false;
  auto it = element.find("curr");
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == "TWD";
}

}  // namespace

std::expected<BankRemain, KavroError> read_bank_remain(const util::Json& reply) {
  const util::Json* list = json_list_at(reply, "/XBBASLDRS/XBBASLDRS/0/XBBASLDRS/XBBASLDRS");
  if (list == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  std::optional<BankRemain> first;
  for (const auto& element : *list) {
    // Filtering before the read keeps an unreadable record in another currency from failing the
    // reply.
    if (!in_twd(element)) continue;
    auto record = util::read_record<BankRemain>(element);
    if (!record) return std::unexpected(KavroError::other_error(std::move(record.error().message)));
    // The loop goes on after the first match, so a later unreadable "TWD" record still fails the
    // whole call.
    if (!first) first = std::move(*record);
  }
  if (!first) return std::unexpected(KavroError(KavroError::SettlementBankNotSupportedError{}));
  return std::move(*first);
}

}  // namespace kavro::models::stock

/*
 * Reads two kinds of record from one mixed list. Both public readers go through kept_elements,
 * which finds the list, classifies each element by its ggno and reads only the wanted kind into T.
 * The quota reader then returns the first record, while the day-trade reader fills gaps in the
 * first from the second.
 */
#include "kavro/models/stock/margin_loan_quota.h"

#include <utility>
#include <vector>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

namespace {

constexpr std::int64_t kQuotaElement = 3;

// The element's `ggno`, read as the element's own first key; an element that is not an object
// fails as the record T would.
template <typename T>
std::expected<std::int64_t, util::JsonError> ggno_of(const util::Json& element) {
  if (!element.is_object()) {
    return std::unexpected(
        util::JsonError::invalid_type(element, "struct " + std::string(util::kRecord<T>.name)));
  }
  auto it = element.find("ggno");
  if (it == element.end()) return std::unexpected(util::JsonError::missing_field("ggno"));
  return util::read_integer<std::int64_t>(*it);
}

// Every element of the list that the reader of T keeps (quota elements or the others), read in
// reply order; the first failure, of classification or of reading, is the reader's.
template <typename T>
std::expected<std::vector<T>, KavroError> kept_elements(const util::Json& reply, bool quota) {
  const util::Json* list = json_list_at(reply, "/XBIFSINSS/XBIFSINSS/0/XPIGAUGES/XPIGAUGES");
  if (list == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  std::vector<T> kept;
  for (const auto& element : *list) {
    auto ggno = ggno_of<T>(element);
    if (!ggno) return std::unexpected(KavroError::other_error(std::move(ggno.error().message)));
    // Keeps an element when its kind equals the wanted one. With quota true, ggno 3 is kept and 1
    // is skipped; with quota false it is the reverse.
    if ((*ggno == kQuotaElement) != quota) continue;
    auto record = util::read_record<T>(element);
    if (!record) return std::unexpected(KavroError::other_error(std::move(record.error().message)));
    kept.push_back(std::move(*record));
  }
  // Both callers use front() without a check, so a successful result must hold at least one
  // record.
  if (kept.empty()) return std::unexpected(KavroError(KavroError::EmptyDataError{}));
  return kept;
}

// Presence decides, not the value: a 0 already in the target stays, and only an empty target takes
// the other value.
template <typename T>
void fill(std::optional<T>& target, const std::optional<T>& from) {
  if (!target) target = from;
}

}  // namespace

// A null becomes an empty optional, which lets the day-trade merge take the second element's text
// instead.
std::expected<std::optional<std::string>, util::JsonError> optional_json_text(const util::Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(util::dump_json(value));
}

std::expected<MarginShortQuota, KavroError> read_margin_short_quota(const util::Json& reply) {
  auto kept = kept_elements<MarginShortQuota>(reply, true);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return std::move(kept->front());
}

std::expected<DayTradeStockInfo, KavroError> read_day_trade_stock_info(const util::Json& reply) {
  auto found = kept_elements<DayTradeStockInfo>(reply, false);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<DayTradeStockInfo>& kept = *found;
  // Moving the first record out leaves the vector's size and its second record intact, so the
  // merge below can still use both.
  DayTradeStockInfo out = std::move(kept.front());
  if (kept.size() >= 2) {
    // With an absent quota and status 0 in the first, and quota 100 and status 1 in the second,
    // the result is 100 and 0. Later records are not merged.
    const DayTradeStockInfo& second = kept[1];
    fill(out.daytrade_orig_quota, second.daytrade_orig_quota);
    fill(out.daytrade_tradable_quota, second.daytrade_tradable_quota);
    fill(out.precollect_single, second.precollect_single);
    fill(out.precollect_accumulate, second.precollect_accumulate);
    fill(out.status, second.status);
    fill(out.disposition_status, second.disposition_status);
  }
  return out;
}

}  // namespace kavro::models::stock

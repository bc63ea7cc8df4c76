#include "kavro/models/stock/margin_loan_quota.h"

#include <utility>
#include <vector>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

namespace {

// The element's `ggno`, or nothing when the element belongs to no reader.
std::optional<std::int64_t> ggno_of(const util::Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find("ggno");
  if (it == element.end()) return std::nullopt;
  auto code = util::read_integer<std::int64_t>(*it);
  if (!code) return std::nullopt;
  return *code;
}

template <typename T>
void fill(std::optional<T>& target, const std::optional<T>& from) {
  if (!target) target = from;
}

}  // namespace

std::expected<std::optional<std::string>, util::JsonError> optional_json_text(const util::Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(util::dump_json(value));
}

std::expected<DayTradeStockInfo, KavroError> read_day_trade_stock_info(const util::Json& reply) {
  const util::Json* list = json_list_at(reply, "/XBIFSINSS/XBIFSINSS/0/XPIGAUGES/XPIGAUGES");
  if (list == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  std::vector<DayTradeStockInfo> kept;
  for (const auto& element : *list) {
    auto ggno = ggno_of(element);
    if (!ggno || *ggno == 3) continue;
    auto record = util::read_record<DayTradeStockInfo>(element);
    if (!record) return std::unexpected(KavroError::other_error(std::move(record.error().message)));
    kept.push_back(std::move(*record));
  }
  if (kept.empty()) return std::unexpected(KavroError(KavroError::EmptyDataError{}));
  DayTradeStockInfo out = std::move(kept.front());
  if (kept.size() >= 2) {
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

/*
 * Reads realized profit and loss records out of a reply and folds them into one summary per stock,
 * side and order type. Each record is finished as it is read, which moves its profit and loss out
 * of the raw sources into plain fields. The summary relies on those finished fields, so it must be
 * given records that have been through that step.
 */
#include "kavro/models/stock/realized.h"

#include <cstddef>
#include <tuple>
#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

void finish(Realized& record) {
  const RealizedSources s = std::exchange(record.sources, RealizedSources{});
  // Only the first detail entry counts; with no entries, or with a value missing, the amount is 0.
  const DetailInner first = s.details.empty() ? DetailInner{} : s.details.front();
  record.realized_profit = first.jodo10060.value_or(0);
  record.realized_loss = first.joco10060.value_or(0);
}

std::expected<std::vector<Realized>, GeneralError> realized_from_reply(const util::Json& reply) {
  auto wrapper = util::read_record<RealizedResponse>(reply);
  if (!wrapper) return std::unexpected(GeneralError::json(std::move(wrapper.error().message)));
  if (!wrapper->xbbopaccs) return std::vector<Realized>{};
  // An absent list, here or in the wrapper above, means no records and is not an error; a record
  // that cannot be read fails the whole reply.
  const util::Json* list = json_list_at(*wrapper->xbbopaccs, "/XBBOPACCS/0/XBBOPRNSS/XBBOPRNSS");
  if (list == nullptr) return std::vector<Realized>{};
  auto records = read_each<Realized>(*list, &read_finished<Realized>);
  if (!records)
    return std::unexpected(GeneralError(KavroError::response_parse_error(records.error().message)));
  return std::move(*records);
}

std::vector<RealizedSummary> summarize_realized(const std::vector<Realized>& records,
                                                const std::string& date) {
  std::vector<RealizedSummary> groups;
  for (const Realized& r : records) {
    // The key holds references into r, so nothing is copied. The linear search keeps groups in the
    // order their first record appeared.
    auto key = std::tie(r.stock_no, r.buy_sell, r.order_type);
    std::size_t i = 0;
    while (i < groups.size() && std::tie(groups[i].stock_no, groups[i].buy_sell, groups[i].order_type) != key)
      ++i;
    if (i == groups.size()) {
      // Branch and account come from the group's first record and are not part of the key, so
      // records of different accounts would be merged.
      groups.push_back(RealizedSummary{date, date, r.branch_no, r.account, r.stock_no, r.buy_sell,
                                       r.order_type, 0, 0.0, 0});
    }
    // Taken after the push_back, which may move the groups and invalidate earlier references.
    RealizedSummary& g = groups[i];
    // 32-bit quantities: a reply would need billions of records to leave the 64-bit range.
    g.filled_qty += r.filled_qty;
    *g.filled_avg_price += static_cast<double>(r.filled_qty) * r.filled_price;  // the price sum while folding
    // Wraps like the settlement totals: amounts the gateway sends near the 64-bit limits must not
    // overflow a signed sum.
    g.realized_profit_and_loss = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(g.realized_profit_and_loss) +
        static_cast<std::uint64_t>(r.realized_profit) - static_cast<std::uint64_t>(r.realized_loss));
  }
  // Turns each price sum into an average weighted by quantity: 1000 at 10 and 3000 at 12 sum to
  // 46000, and dividing by 4000 gives 11.5. A group with zero quantity gets no average, which
  // avoids dividing by zero.
  for (RealizedSummary& g : groups) {
    if (g.filled_qty == 0) {
      g.filled_avg_price.reset();
    } else {
      *g.filled_avg_price /= static_cast<double>(g.filled_qty);
    }
  }
  return groups;
}

}  // namespace kavro::models::stock

/*
 * Fetches a day and a night product list, joins them and adds their records to a pair of lookup
 * maps, one pair for futures and one for options. Both load functions take the same path: two
 * queries, then a merge that builds new contents beside the live maps and swaps them in. The add
 * functions work on plain entries and take no lock themselves; the merge holds the load mutex
 * around them.
 */
#include "kavro/kavro_sdk/futopt/symbol_maps.h"

#include <mutex>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/stock_info.h"

namespace kavro::kavro_sdk::futopt {

namespace {

using models::futopt::FutOptSymbolMeta;

// Both lists of a load, the day market's first; the first failure is returned.
std::expected<std::vector<FutOptSymbolMeta>, GeneralError> day_and_night(KavroSdk& sdk, FutOptMarketType day,
                                                                         FutOptMarketType night) {
  auto records = stock::future_option_mapping(sdk, day);
  if (!records) return std::unexpected(std::move(records.error()));
  auto night_records = stock::future_option_mapping(sdk, night);
  if (!night_records) return std::unexpected(std::move(night_records.error()));
  // The day records stay in front, so for a symb found in both lists the first-wins adding keeps
  // the day market's value.
  records->insert(records->end(), std::make_move_iterator(night_records->begin()),
                  std::make_move_iterator(night_records->end()));
  return records;
}

// Builds the next contents of `first` and `second` from their live ones and the records, and
// swaps them in. The old contents are released after both map mutexes are let go.
template <typename First, typename Second, typename Add>
void merge_into(KavroSdk& sdk, First& first, Second& second, const std::vector<FutOptSymbolMeta>& records,
                Add&& add) {
  // Held from the reading of the live entries to the swap. Without it two loads could start from
  // the same contents, and the later swap would drop what the earlier one had added.
  std::lock_guard load(sdk.product_load_mutex());
  auto first_next = first.loader_view();
  auto second_next = second.loader_view();
  add(records, first_next, second_next);
  first.swap_entries(first_next, [&] { second.swap_entries(second_next); });
}

// Only an absent sptp gets the default of 10; a present value, even 0, is passed on as it is.
std::int32_t multiplier_of(const FutOptSymbolMeta& record) {
  return record.sptp.value_or(kDefaultStrikeMultiplier);
}

}  // namespace

void add_future_products(const std::vector<FutOptSymbolMeta>& records,
                         FutureCodeBySymbol::Entries& code_by_symbol,
                         FutureSymbolByCode::Entries& symbol_by_code) {
  for (const auto& record : records) add_absent<std::string>(code_by_symbol, record.symb, record.txsy);
  for (const auto& record : records) {
    // A type "1" record with symb "FITX" and an empty txsy is handed on under the code "TX". An
    // empty txsy of another type stays an empty code.
    const std::string_view code = record.txsy.empty() && record.type == "1"
                                      ? models::futopt::strip_fi_prefix(record.symb)
                                      : record.txsy;
    add_absent<std::string>(symbol_by_code, code, record.symb);
  }
}

void add_option_products(const std::vector<FutOptSymbolMeta>& records,
                         OptionCodeBySymbol::Entries& code_by_symbol,
                         OptionMultiplierBySymbol::Entries& multiplier_by_symbol) {
  for (const auto& record : records) {
    add_absent<OptionProduct>(code_by_symbol, record.symb, OptionProduct{record.txsy, multiplier_of(record)});
  }
  for (const auto& record : records) {
    // An absent orsy gives no entry here, only a present and empty one does. With no sptp either,
    // such a record hands 10 to both maps.
    if (record.orsy && record.orsy->empty()) {
      add_absent<std::int32_t>(multiplier_by_symbol, record.symb, multiplier_of(record));
    }
  }
}

std::expected<void, GeneralError> load_option_symbol_maps(KavroSdk& sdk) {
  auto records = day_and_night(sdk, FutOptMarketType::Option, FutOptMarketType::OptionNight);
  if (!records) return std::unexpected(std::move(records.error()));
  merge_into(sdk, *sdk.option_code_by_symbol(), *sdk.option_multiplier_by_symbol(), *records,
             &add_option_products);
  return {};
}

std::expected<void, GeneralError> load_future_symbol_maps(KavroSdk& sdk) {
  auto records = day_and_night(sdk, FutOptMarketType::Future, FutOptMarketType::FutureNight);
  if (!records) return std::unexpected(std::move(records.error()));
  merge_into(sdk, *sdk.future_code_by_symbol(), *sdk.future_symbol_by_code(), *records, &add_future_products);
  return {};
}

}  // namespace kavro::kavro_sdk::futopt

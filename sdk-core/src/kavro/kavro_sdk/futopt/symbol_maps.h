#pragma once
// Loading the futures/options product-code maps of the SDK object (kavro/kavro_sdk/product_maps.h)
// from the gateway's product lists, after every successful login: the option maps from the
// Option and OptionNight lists, the futures maps from the Future and FutureNight lists.
//
// A load is all or nothing: both of its lists must arrive and read before anything changes, and a
// failure leaves the maps as they were. Entries are only added, the first value of a key wins,
// across the two lists of a load and across logins alike.
//
// Threads and locks: the caller's thread, which holds the SDK mutex (the Python login methods take
// it for each load). The product queries take the connector mutex for their exchange; only after
// both have returned does the load take the product load mutex, build the next contents beside the
// live maps and swap them in (code map, then with its mutex still held the second map). An order
// that looks a product up meanwhile waits at most for that swap.

#include <expected>
#include <vector>

#include "kavro/kavro_sdk/product_maps.h"
#include "kavro/models/futopt/futopt_info.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

// The futures records in list order into `code_by_symbol` (symb -> txsy) and `symbol_by_code`
// (trading code -> symb, the trading code being txsy, or for an empty txsy of type "1" the symb
// without a leading "FI"); keys already present keep their values.
void add_future_products(const std::vector<models::futopt::FutOptSymbolMeta>& records,
                         FutureCodeBySymbol::Entries& code_by_symbol,
                         FutureSymbolByCode::Entries& symbol_by_code);

// The option records in list order into `code_by_symbol` (symb -> txsy and sptp, 10 when none)
// and, for the records whose orsy is present and empty, `multiplier_by_symbol` (symb -> sptp or
// 10); keys already present keep their values.
void add_option_products(const std::vector<models::futopt::FutOptSymbolMeta>& records,
                         OptionCodeBySymbol::Entries& code_by_symbol,
                         OptionMultiplierBySymbol::Entries& multiplier_by_symbol);

// The first failing product query's error (the later list is then not asked for); ok otherwise.
std::expected<void, GeneralError> load_option_symbol_maps(KavroSdk& sdk);
std::expected<void, GeneralError> load_future_symbol_maps(KavroSdk& sdk);

}  // namespace kavro::kavro_sdk::futopt

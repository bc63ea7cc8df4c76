/*
 * Fills the stock accounting request records with fixed codes and the caller's values, which pass
 * through unvalidated. Nothing is sent here. The symbol quote and snapshot share the market code
 * lookup and the UTC date.
 */
#include "kavro/methods/accounting.h"

#include <algorithm>
#include <utility>

#include "util/dates.h"

namespace kavro::methods {

// The member names are shifted against the keys: date is written as "agld" and date1 as "date".
RealizedProfit new_realized_request(std::string agld, std::string date) {
  RealizedProfit out;
  out.date = std::move(agld);
  out.date1 = std::move(date);
  return out;
}

// The braces fill members by position; as all are strings, reordering the struct would still
// compile but swap values.
QuerySettlementsRequest settlement_request_defaults(std::string peri) {
  return {"300", "0", std::move(peri)};
}

MarginLoanQuota new_stock_info_request(std::string symbol) {
  return {"0", std::move(symbol), "2"};
}

MaintenanceNew new_maintenance_request(std::string account_no) {
  return {"0", "1001", "0", std::move(account_no)};
}

namespace {

// At 07:30 on 2 March in UTC+8 this still gives 1 March.
std::string utc_today_compact() {
  return util::format_date(util::utc_today(), util::DateForm::Compact);
}

struct StockTypeCode {
  std::string_view name;
  std::string_view code;
};
constexpr StockTypeCode kStockTypeCodes[] = {
    {"Stock", "0"},           {"CovertBond", "1"},   {"Warrent", "2"}, {"EtfAndEtn", "3"},
    {"BondWithWarrent", "4"}, {"ForeignStock", "5"}, {"CGS", "6"},
};

// An unknown or misspelt name gets "0", the same code as "Stock", without any error.
std::string_view stock_type_code(std::string_view name) {
  const auto* it = std::ranges::find(kStockTypeCodes, name, &StockTypeCode::name);
  return it != std::ranges::end(kStockTypeCodes) ? it->code : std::string_view("0");
}

}  // namespace

std::string_view symbol_market_code(std::string_view market_type_name) {
  if (market_type_name == "IntradayOdd") return "20";
  if (market_type_name == "Fixing") return "30";
  return "0";
}

QuerySymbolQuote new_symbol_quote_request(std::string symbol, std::string_view market_type_name) {
  return {std::string(symbol_market_code(market_type_name)), std::move(symbol), utc_today_compact()};
}

QuerySymbolSnapshot new_symbol_snapshot_request(std::string_view market_type_name,
                                                const std::vector<std::string>& stock_type_names) {
  // {"Stock", "CGS"} gives ",[0,6]@JSON" and an empty list ",[]@JSON"; duplicates are kept.
  std::string revi = ",[";
  for (std::size_t i = 0; i < stock_type_names.size(); ++i) {
    if (i > 0) revi += ',';
    revi += stock_type_code(stock_type_names[i]);
  }
  revi += "]@JSON";
  QuerySymbolSnapshot out;
  out.domn = "1";
  out.peri = "0";
  out.date = utc_today_compact();
  out.lino = std::string(symbol_market_code(market_type_name));
  out.mode = "2";
  out.comp = "0";
  out.ptid = "PUBLIC";
  out.file = "LISTS";
  out.revi = std::move(revi);
  out.jdst = "0";
  return out;
}

}  // namespace kavro::methods

/*
 * Builds the reservation and transfer bodies by positional initialisation, so the values must
 * follow the field order of each struct; nearly all are strings, and a swapped pair would still
 * compile. Numbers are not checked: -5 goes out as "-5".
 */
#include "kavro/methods/xbf.h"

#include <utility>

namespace kavro::methods {

namespace {

// The request forms: cash reservation, stock reservation, stock transfer.
constexpr const char* kCashForm = "100";
constexpr const char* kStockForm = "110";
constexpr const char* kTransferForm = "120";
constexpr const char* kApplyLine = "100";

}  // namespace

RawReserveCashApply new_reserve_cash_request(std::int64_t amount) {
  return {kCashForm, kApplyLine, "TWD", std::to_string(amount)};
}

RawReserveCashQuery new_reserve_cash_query_request() {
  return {kCashForm, "120", std::nullopt, std::nullopt};
}

RawReserveStockApply new_reserve_stock_request(std::string stock_no, std::int64_t quantity) {
  return {kStockForm, kApplyLine, std::move(stock_no), std::to_string(quantity)};
}

RawReserveStockQuery new_reserved_stocks_request() {
  return {kStockForm, std::nullopt, std::nullopt};
}

RawTransferQuery new_transfer_inventory_request() {
  // The four empty braces leave date, rtdt, mark and symb absent, so only "_form" and "_oxtz" are
  // written.
  return {kTransferForm, "120", {}, {}, {}, {}};
}

RawTransferStockApply new_transfer_stock_request(std::string target_branch_no, std::string target_account,
                                                 std::string stock_no, std::int64_t quantity) {
  return {kTransferForm, std::move(stock_no), std::to_string(quantity), std::move(target_branch_no),
          std::move(target_account)};
}

RawTransferQuery new_transfer_query_request(std::optional<std::string> start_date,
                                            std::optional<std::string> end_date,
                                            std::optional<std::string> stock_no) {
  // The nullopt holds the place of mark, between rtdt and symb; without it stock_no would land in
  // mark.
  return {kTransferForm, "0", std::move(start_date), std::move(end_date), std::nullopt, std::move(stock_no)};
}

}  // namespace kavro::methods

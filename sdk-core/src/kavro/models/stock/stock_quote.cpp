/*
 * Reads quote records, either one from a quote reply or a whole list from a snapshot. Both readers
 * go through the same SymbolQuote field list, which calls read_board_flag and
 * read_quote_market_type for the two fields that need translating.
 */
#include "kavro/models/stock/stock_quote.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

std::expected<bool, util::JsonError> read_board_flag(const util::Json& value) {
  auto text = util::read_value<std::string>(value);
  if (!text) return std::unexpected(std::move(text.error()));
  // Exact match: "03" gives false, not an error.
  return *text == "3";
}

std::expected<MarketType, util::JsonError> read_quote_market_type(const util::Json& value) {
  auto code = util::read_integer<std::int32_t>(value);
  if (!code) return std::unexpected(std::move(code.error()));
  switch (*code) {
    case 0:
      return MarketType::Common;
    case 20:
      return MarketType::IntradayOdd;
    case 30:
      return MarketType::Fixing;
    // An unknown code still yields a record, so one new code does not fail a whole snapshot. Only
    // a value that is not a readable integer is an error.
    default:
      return MarketType::UnDefined;
  }
}

std::expected<SymbolQuote, KavroError> read_symbol_quote(const util::Json& reply) {
  const util::Json* quote = json_at(reply, "/NFSLISTS");
  if (quote == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  auto record = util::read_record<SymbolQuote>(*quote);
  if (!record) return std::unexpected(KavroError::other_error(std::move(record.error().message)));
  return std::move(*record);
}

std::expected<std::vector<SymbolQuote>, KavroError> read_symbol_snapshot(const util::Json& reply) {
  const util::Json* list = json_list_at(reply, "/NFSLISTSS/NFSLISTSS");
  if (list == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  // One unreadable record discards the quotes already read; callers get the full list or an error.
  auto records = read_each<SymbolQuote>(
      *list, [](const util::Json& element) { return util::read_record<SymbolQuote>(element); });
  if (!records) return std::unexpected(KavroError::other_error(std::move(records.error().message)));
  return std::move(*records);
}

}  // namespace kavro::models::stock

#pragma once
// The gateway's quote record of a listed security, for one symbol (the quote reply's `NFSLISTS`)
// or for every security of a snapshot (the list at `NFSLISTSS` -> `NFSLISTSS`). The wire record
// is the model: what is read is what Python sees.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/enum_codec.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// Python (class `SymbolQuote`): read-only attributes, no constructor; repr and str give the
// multi-line text form. Volumes and values are 64-bit.
struct SymbolQuote {
  std::string market;
  std::string symbol;
  bool istib_or_psb = false;
  MarketType market_type = MarketType::Common;
  std::optional<std::int32_t> status;
  std::optional<double> reference_price;
  std::int32_t unit = 0;
  std::string update_time;
  std::optional<double> limitup_price;
  std::optional<double> limitdown_price;
  std::optional<double> open_price;
  std::optional<double> high_price;
  std::optional<double> low_price;
  std::optional<double> last_price;
  std::optional<std::int64_t> total_volume;
  std::optional<std::int64_t> total_transaction;
  std::optional<std::int64_t> total_value;
  std::optional<std::int64_t> last_size;
  std::optional<std::int64_t> last_transaction;
  std::optional<std::int64_t> last_value;
  std::optional<double> bid_price;
  std::optional<std::int64_t> bid_volume;
  std::optional<double> ask_price;
  std::optional<std::int64_t> ask_volume;
  bool operator==(const SymbolQuote&) const = default;
};

// `bord`: a text, true exactly when it is "3" (the board of innovation and pioneer stocks).
std::expected<bool, util::JsonError> read_board_flag(const util::Json& value);
// `lino`: a 32-bit integer, 0 Common, 20 IntradayOdd, 30 Fixing, any other UnDefined.
std::expected<MarketType, util::JsonError> read_quote_market_type(const util::Json& value);

// The quote of a quote reply: no `NFSLISTS` key, EmptyTargetResponseError ("查無資料"); a record
// that cannot be read, OtherError with the reader's message.
std::expected<SymbolQuote, KavroError> read_symbol_quote(const util::Json& reply);
// The quotes of a snapshot reply in reply order: no list at "/NFSLISTSS/NFSLISTSS",
// EmptyTargetResponseError; the first record that cannot be read, OtherError with the reader's
// message. An empty list is no quotes.
std::expected<std::vector<SymbolQuote>, KavroError> read_symbol_snapshot(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::SymbolQuote> = RecordInfo{"SymbolQuote", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::stock::SymbolQuote> = FieldList{
    field("mark", "market", &models::stock::SymbolQuote::market),
    field("symb", "symbol", &models::stock::SymbolQuote::symbol),
    field("bord", "istib_or_psb", &models::stock::SymbolQuote::istib_or_psb)
        .read_with(&models::stock::read_board_flag),
    field("lino", "market_type", &models::stock::SymbolQuote::market_type)
        .read_with(&models::stock::read_quote_market_type),
    field("shar", "status", &models::stock::SymbolQuote::status, kOptional),
    field("refe", "reference_price", &models::stock::SymbolQuote::reference_price, kOptional),
    field("txun", "unit", &models::stock::SymbolQuote::unit),
    field("time", "update_time", &models::stock::SymbolQuote::update_time),
    field("snul", "limitup_price", &models::stock::SymbolQuote::limitup_price, kOptional),
    field("snll", "limitdown_price", &models::stock::SymbolQuote::limitdown_price, kOptional),
    field("snop", "open_price", &models::stock::SymbolQuote::open_price, kOptional),
    field("snhi", "high_price", &models::stock::SymbolQuote::high_price, kOptional),
    field("snlo", "low_price", &models::stock::SymbolQuote::low_price, kOptional),
    field("sndp", "last_price", &models::stock::SymbolQuote::last_price, kOptional),
    field("snvo", "total_volume", &models::stock::SymbolQuote::total_volume, kOptional),
    field("sntn", "total_transaction", &models::stock::SymbolQuote::total_transaction, kOptional),
    field("sntu", "total_value", &models::stock::SymbolQuote::total_value, kOptional),
    field("sndv", "last_size", &models::stock::SymbolQuote::last_size, kOptional),
    field("sndt", "last_transaction", &models::stock::SymbolQuote::last_transaction, kOptional),
    field("sndm", "last_value", &models::stock::SymbolQuote::last_value, kOptional),
    field("snbp", "bid_price", &models::stock::SymbolQuote::bid_price, kOptional),
    field("snbv", "bid_volume", &models::stock::SymbolQuote::bid_volume, kOptional),
    field("snap", "ask_price", &models::stock::SymbolQuote::ask_price, kOptional),
    field("snav", "ask_volume", &models::stock::SymbolQuote::ask_volume, kOptional),
};

}  // namespace kavro::util

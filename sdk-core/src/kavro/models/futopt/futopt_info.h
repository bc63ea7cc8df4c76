#pragma once
// One product of the gateway's futures/options product lists, as the product query reads it from
// its reply: the trading code, the product symbol, the strike multiplier, the option root marker
// and the product type.
//
//   {"txsy":"TXO","symb":"TXO","sptp":10,"orsy":"","type":2}
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

struct FutOptSymbolMeta {
  std::string txsy;                  // trading code
  std::string symb;                  // product symbol
  std::optional<std::int32_t> sptp;  // strike multiplier; none counts as 10
  std::optional<std::string> orsy;   // only "present and empty" matters (option multipliers)
  std::string type;                  // the number as text ("1", "2.5"); null gives ""
  bool operator==(const FutOptSymbolMeta&) const = default;
};

// The records at "/NFOMACOMS/NFOMACOMS" in reply order. Nothing there: EmptyTargetResponseError
// ("查無資料"); a value that is not a list, or the first record that does not read: OtherError
// with the reader's message.
std::expected<std::vector<FutOptSymbolMeta>, KavroError> future_option_mapping_from_reply(
    const util::Json& reply);

// The text without its first two bytes when it begins with "FI", otherwise the text itself: the
// product code of a product whose trading code the list leaves empty ("FITX" -> "TX").
constexpr std::string_view strip_fi_prefix(std::string_view text) {
  return text.starts_with("FI") ? text.substr(2) : text;
}

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::futopt::FutOptSymbolMeta> = RecordInfo{"FutOptSymbolMeta"};
template <>
inline constexpr auto kFields<models::futopt::FutOptSymbolMeta> = FieldList{
    field("txsy", "txsy", &models::futopt::FutOptSymbolMeta::txsy),
    field("symb", "symb", &models::futopt::FutOptSymbolMeta::symb),
    field("sptp", "sptp", &models::futopt::FutOptSymbolMeta::sptp, kOptional)
        .read_with(&models::optional_i32),
    field("orsy", "orsy", &models::futopt::FutOptSymbolMeta::orsy, kOptional)
        .read_with(&models::optional_string),
    field("type", "type", &models::futopt::FutOptSymbolMeta::type)
        .read_with(&models::number_or_null_to_string),
};

}  // namespace kavro::util

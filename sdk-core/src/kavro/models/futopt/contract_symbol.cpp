/*
 * Rewrites a symbol by cutting it into a product part and a rest, swapping the product for its
 * table code and joining the two again. Lengths and cuts are counted in bytes, so the cut is
 * checked against UTF-8 boundaries before anything is split.
 */
#include "kavro/models/futopt/contract_symbol.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kavro/models/futopt/futopt_symbol.h"

namespace kavro::models::futopt {

namespace {

// True when `cut` bytes from the end fall between two characters.
bool cut_at_character(std::string_view symbol, std::size_t cut) {
  // A cut at or before the start splits nothing, and returning here keeps the subtraction below
  // from wrapping around.
  if (cut >= symbol.size()) return true;
  const auto byte = static_cast<unsigned char>(symbol[symbol.size() - cut]);
  // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
  return (byte & 0xC0U) != 0x80U;
}

std::string with_code(std::string_view product, std::string_view rest) {
  std::string out(futopt_product_code_map(product).value_or(product));
  out.append(rest);
  return out;
}

}  // namespace

std::optional<std::string_view> futopt_product_code_map(std::string_view symbol) {
  // A fixed table, sorted by symbol; built at compile time, so there is nothing to initialise.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kCodes{{
      {"CPF", "FICP"},
      {"EXF", "FITE"},
      {"FXF", "FITF"},
      {"GBF", "FIGB"},
      {"GDF", "FIGD"},
      {"MX1", "FIMT1"},
      {"MX2", "FIMT2"},
      {"MX4", "FIMT4"},
      {"MX5", "FIMT5"},
      {"MXF", "FIMTX"},
      {"T5F", "FIT5"},
      {"TXF", "FITX"},
  }};
  // The binary search relies on the sorted table, so a new entry must go in its sorted place.
  // "TXA" lands on "TXF", hence the equality test afterwards.
  auto it = std::lower_bound(kCodes.begin(), kCodes.end(), symbol,
                             [](const auto& entry, std::string_view s) { return entry.first < s; });
  if (it == kCodes.end() || it->first != symbol) return std::nullopt;
  return it->second;
}

std::string contract_symbol_expiry(std::string_view symbol) {
  constexpr std::size_t kLongForm = 8;
  const std::size_t cut = symbol.size() < kLongForm ? 2 : 7;
  if (!cut_at_character(symbol, cut)) return std::string(symbol);
  // With "TXF202606" the product is "TX", which has no code, so the text comes back unchanged.
  const std::size_t product_size = symbol.size() > cut ? symbol.size() - cut : 0;
  if (symbol.size() < kLongForm) {
    if (auto split = split_futopt_symbol_month(symbol)) return with_code(split->product, split->expiry);
  }
  return with_code(symbol.substr(0, product_size), symbol.substr(product_size));
}

}  // namespace kavro::models::futopt

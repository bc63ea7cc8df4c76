#include "kavro/models/futopt/contract_symbol.h"

#include "kavro/models/futopt/futopt_symbol.h"
#include "util/dates.h"

namespace kavro::models::futopt {

namespace {

// True when `cut` bytes from the end fall between two characters.
bool cut_at_character(std::string_view symbol, std::size_t cut) {
  if (cut >= symbol.size()) return true;
  const auto byte = static_cast<unsigned char>(symbol[symbol.size() - cut]);
  return (byte & 0xC0U) != 0x80U;
}

std::string with_code(std::string_view product, std::string_view rest) {
  std::string out(util::futopt_product_code_map(product).value_or(product));
  out.append(rest);
  return out;
}

}  // namespace

std::string contract_symbol_expiry(std::string_view symbol) {
  constexpr std::size_t kLongForm = 8;
  const std::size_t cut = symbol.size() < kLongForm ? 2 : 7;
  if (!cut_at_character(symbol, cut)) return std::string(symbol);
  const std::size_t product_size = symbol.size() > cut ? symbol.size() - cut : 0;
  if (symbol.size() < kLongForm) {
    if (auto split = split_futopt_symbol_month(symbol)) return with_code(split->product, split->expiry);
  }
  return with_code(symbol.substr(0, product_size), symbol.substr(product_size));
}

}  // namespace kavro::models::futopt

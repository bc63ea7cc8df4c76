#pragma once
// The symbol text that the broker's conditional-order service expects for a futures or options
// symbol as the user writes it: the exchange's product symbol becomes the gateway's product code
// (futopt_product_code_map), and a short futures symbol spells its expiry out.
//
//   TXFF6 -> FITX202606 (in 2026)   TXFM6 -> FITXM6   TXO20000F6 -> TXO20000F6   TXF202606 -> TXF202606
//
// Pure apart from the clock (the local date of the year digit); callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kavro::models::futopt {

// The product code that futures conditional orders send for an exchange product symbol
// ("TXF" -> "FITX"); exact and case-sensitive.
std::optional<std::string_view> futopt_product_code_map(std::string_view symbol);

// Under 8 bytes: the product part is all but the last two characters, followed by the expiry as
// "YYYYMM" when they read as a month letter and a year digit (split_futopt_symbol_month), else by
// the two characters unchanged. From 8 bytes on: all but the last 7 bytes, followed by those 7.
// A product part with a code is replaced by the code. Never fails: a symbol whose cut point falls
// inside a multi-byte character comes back unchanged.
std::string contract_symbol_expiry(std::string_view symbol);

}  // namespace kavro::models::futopt

#pragma once
// The rule on a price the user writes as text, before any order carries it: ASCII digits with at
// most one "." among them and at least one digit ("58", "58.", ".5" pass; "", ".", "1.2.3",
// "1,000", "1e3" and blanks do not). The order kinds differ only in what the rule adds:
//
//   kPlainPrice     stock orders and changes, futures/options smart orders and their children
//   kSignedPrice    futures/options orders: a leading "-" as well (spreads trade below zero)
//   kTwoPlacePrice  stock smart orders, their children and closing orders: at most two places
//
// Pure functions; callable from any thread.

#include <cstddef>
#include <limits>
#include <string_view>

namespace kavro::models {

struct PriceTextRule {
  bool leading_minus = false;                                        // a "-" may come first
  std::size_t max_places = std::numeric_limits<std::size_t>::max();  // digits after the point
};

inline constexpr PriceTextRule kPlainPrice{};
inline constexpr PriceTextRule kSignedPrice{true};
inline constexpr PriceTextRule kTwoPlacePrice{false, 2};

bool is_price_text(std::string_view text, PriceTextRule rule);

}  // namespace kavro::models

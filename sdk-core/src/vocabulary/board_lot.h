#pragma once
// The exchange's lot sizes of stock orders, in shares: the common and fixing markets trade whole
// board lots, at most kMaxBoardLotOrderShares in one order; an odd-lot order is less than one
// board lot. The order checks, the conversions of shares into lots and the texts of their
// refusals all take the numbers from here.

#include <cstdint>

namespace kavro {

inline constexpr std::int64_t kBoardLotShares = 1000;
inline constexpr std::int64_t kMaxBoardLotOrderShares = 499000;
inline constexpr std::int64_t kMaxOddLotShares = kBoardLotShares - 1;

}  // namespace kavro

#pragma once
// Exact decimal numbers for the prices and trigger values that conditional orders scale by 100: a
// signed integer of at most 96 bits and a decimal scale of 0 to 28 (the value is the integer over
// ten to the scale).
//
//   parse_decimal("12.345")  -> 12345 at scale 3      hundredfold -> 12345 at scale 1 (1234.5)
//   round_half_even          -> 1234                  truncate    -> 1234
//
// Text form read: an optional leading "+" or "-", digits with at most one "." among them (".5" and
// "5." read), "_" ignored after the first digit; no exponent, no blanks. Digits past what 96 bits
// and 28 places hold are rounded off (half away from zero); a whole part beyond 96 bits does not
// read, nor does one that the rounding carries beyond 96 bits ("79228162514264337593543950335.5").
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::util {

struct Decimal {
  __int128 mantissa = 0;    // |mantissa| < 2^96
  std::uint32_t scale = 0;  // 0 to 28
};

inline constexpr std::uint32_t kMaxDecimalScale = 28;

std::optional<Decimal> parse_decimal(std::string_view text);

// True for a text of the decimal form whose whole part does not fit in 96 bits: a number, but
// one too large for the type (unlike a text that is no number at all).
bool is_oversized_decimal(std::string_view text);

// The value times 100, exactly; nothing when its whole part does not fit in 96 bits.
std::optional<Decimal> hundredfold(const Decimal& value);

// The whole number nearest to the value, a fraction of exactly one half going to the even
// neighbour; and the whole number toward zero.
__int128 round_half_even(const Decimal& value);
__int128 truncate(const Decimal& value);

// Decimal digits with a leading "-" below zero.
std::string integer_text(__int128 value);

// The places a quotient without a finite decimal form is written to.
inline constexpr int kInexactQuotientPlaces = 9;

// numerator / denominator as decimal text: exact when the quotient has a finite decimal form (the
// reduced denominator has no prime factor but 2 and 5), else rounded at kInexactQuotientPlaces
// places. No exponent, no trailing zero after the point, no point for a whole number, a leading
// "-" below zero (never "-0"). Nothing for a denominator of 0.
//
//   quotient_text(4360, 100) -> "43.6"    quotient_text(6500, 1000) -> "6.5"
//   quotient_text(180000, 1) -> "180000"  quotient_text(1000, 3)    -> "333.333333333"
std::optional<std::string> quotient_text(std::int64_t numerator, std::int64_t denominator);

}  // namespace kavro::util

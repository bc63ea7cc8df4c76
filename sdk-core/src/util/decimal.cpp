#include "util/decimal.h"

#include <algorithm>
#include <numeric>

namespace kavro::util {

namespace {

constexpr __int128 kMantissaLimit = static_cast<__int128>(1) << 96;  // exclusive

__int128 pow10(std::uint32_t n) {
  __int128 out = 1;
  for (std::uint32_t i = 0; i < n; ++i) out *= 10;
  return out;
}

enum class Read : std::uint8_t { Ok, NotDecimal, TooLarge };

Read read_decimal(std::string_view text, Decimal& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  __int128 mantissa = 0;
  std::uint32_t scale = 0;
  bool any_digit = false;
  bool point = false;
  bool full = false;       // later fraction digits no longer fit: they are rounded off
  bool round_up = false;   // the first digit rounded off was 5 or more
  bool too_large = false;  // the whole part does not fit
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (!any_digit) return Read::NotDecimal;
      continue;
    }
    if (c == '.') {
      if (point) return Read::NotDecimal;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return Read::NotDecimal;
    any_digit = true;
    const int digit = c - '0';
    if (full) continue;
    const __int128 next = mantissa * 10 + digit;
    if (!point) {
      if (next >= kMantissaLimit) {
        too_large = true;
        full = true;
        continue;
      }
      mantissa = next;
      continue;
    }
    if (next >= kMantissaLimit || scale == kMaxDecimalScale) {
      full = true;
      round_up = digit >= 5;
      continue;
    }
    mantissa = next;
    ++scale;
  }
  if (!any_digit) return Read::NotDecimal;
  if (too_large) return Read::TooLarge;
  if (round_up) {
    ++mantissa;
    if (mantissa >= kMantissaLimit) {
      // A whole part of 2^96 - 1 rounded up no longer fits: too large, as if it had been read
      // whole (there is no place left to give up).
      if (scale == 0) return Read::TooLarge;
      // 29 nines and more: one place less.
      mantissa = (mantissa + 5) / 10;
      --scale;
    }
  }
  out = Decimal{negative ? -mantissa : mantissa, scale};
  return Read::Ok;
}

}  // namespace

std::optional<Decimal> parse_decimal(std::string_view text) {
  Decimal out;
  if (read_decimal(text, out) != Read::Ok) return std::nullopt;
  return out;
}

bool is_oversized_decimal(std::string_view text) {
  Decimal out;
  return read_decimal(text, out) == Read::TooLarge;
}

std::optional<Decimal> hundredfold(const Decimal& value) {
  // Times 100 is two places less, exact whenever there are two places to give up.
  if (value.scale >= 2) return Decimal{value.mantissa, value.scale - 2};
  const __int128 product = value.mantissa * (value.scale == 1 ? 10 : 100);  // < 2^103: no overflow
  if ((product < 0 ? -product : product) >= kMantissaLimit) return std::nullopt;
  return Decimal{product, 0};
}

__int128 truncate(const Decimal& value) {
  return value.mantissa / pow10(value.scale);
}

__int128 round_half_even(const Decimal& value) {
  if (value.scale == 0) return value.mantissa;
  const __int128 divisor = pow10(value.scale);
  __int128 whole = value.mantissa / divisor;
  const __int128 rest = value.mantissa % divisor;  // same sign as the mantissa
  const __int128 twice = (rest < 0 ? -rest : rest) * 2;
  if (twice > divisor || (twice == divisor && whole % 2 != 0)) whole += value.mantissa < 0 ? -1 : 1;
  return whole;
}

std::string integer_text(__int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-value) : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

std::optional<std::string> quotient_text(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) return std::nullopt;
  // Magnitudes: 2^63 (of the least int64) still fits 64 unsigned bits.
  const auto magnitude = [](std::int64_t v) {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t num = magnitude(numerator);
  const std::uint64_t den = magnitude(denominator);
  // The places of the exact form: the larger count of the factors 2 and 5 of the reduced
  // denominator (at most 63, for a denominator of 2^63); none when another prime is left.
  std::uint64_t reduced = den / std::gcd(num, den);
  int twos = 0;
  int fives = 0;
  while (reduced % 2 == 0) {
    reduced /= 2;
    ++twos;
  }
  while (reduced % 5 == 0) {
    reduced /= 5;
    ++fives;
  }
  const bool exact = reduced == 1;
  const int places = exact ? std::max(twos, fives) : kInexactQuotientPlaces;
  // Long division: the remainder stays below the denominator, so ten times it fits 128 bits.
  std::uint64_t whole = num / den;
  unsigned __int128 rest = num % den;
  std::string fraction;
  for (int i = 0; i < places; ++i) {
    rest *= 10;
    fraction += static_cast<char>('0' + static_cast<int>(rest / den));
    rest %= den;
  }
  // An inexact quotient is never exactly half way between two last places: round half up.
  if (!exact && rest * 2 >= den) {
    auto digit = fraction.rbegin();
    for (; digit != fraction.rend() && *digit == '9'; ++digit) *digit = '0';
    if (digit == fraction.rend()) {
      ++whole;
    } else {
      ++*digit;
    }
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = integer_text(static_cast<__int128>(whole));
  if (!fraction.empty()) out += "." + fraction;
  if ((numerator < 0) != (denominator < 0) && out != "0") out.insert(out.begin(), '-');
  return out;
}

}  // namespace kavro::util

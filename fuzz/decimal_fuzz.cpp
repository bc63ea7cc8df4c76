// Arbitrary bytes through the decimal reader and what the smart orders do with a number they read
// (hundredfold, rounding, truncation, integer text), then, from the first sixteen bytes taken as
// two 64-bit integers, through the quotient text of the option strikes. Nothing may crash or loop;
// a number that reads stays within 96 bits and 28 places; a quotient text has the one form it
// promises and, where it is exact, reads back to the quotient.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include "util/decimal.h"

namespace {

constexpr __int128 kDecimalLimit = static_cast<__int128>(1) << 96;

__int128 magnitude(__int128 value) {
  return value < 0 ? -value : value;
}

void require_in_range(const kavro::util::Decimal& value) {
  if (value.scale > kavro::util::kMaxDecimalScale || magnitude(value.mantissa) >= kDecimalLimit) std::abort();
}

void read_text(std::string_view text) {
  const auto value = kavro::util::parse_decimal(text);
  const bool oversized = kavro::util::is_oversized_decimal(text);
  if (!value) return;
  if (oversized) std::abort();
  require_in_range(*value);
  const auto scaled = kavro::util::hundredfold(*value);
  if (!scaled) return;
  require_in_range(*scaled);
  const __int128 rounded = kavro::util::round_half_even(*scaled);
  const __int128 cut = kavro::util::truncate(*scaled);
  if (magnitude(rounded - cut) > 1) std::abort();
  // The whole number reads back as itself.
  const auto back = kavro::util::parse_decimal(kavro::util::integer_text(cut));
  if (!back || back->scale != 0 || back->mantissa != cut) std::abort();
}

// "-"? digits (no leading zero but "0") ("." digits not ending in "0")?, never "-0".
bool well_formed(std::string_view text) {
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    if (text == "0") return false;
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty() || (whole.size() > 1 && whole.front() == '0')) return false;
  if (whole.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = text.substr(point + 1);
  return !fraction.empty() && fraction.back() != '0' &&
         fraction.find_first_not_of("0123456789") == std::string_view::npos;
}

// True when numerator / denominator has a finite decimal form.
bool terminates(std::int64_t numerator, std::int64_t denominator) {
  const auto abs64 = [](std::int64_t v) {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  };
  std::uint64_t rest = abs64(denominator) / std::gcd(abs64(numerator), abs64(denominator));
  while (rest % 2 == 0) rest /= 2;
  while (rest % 5 == 0) rest /= 5;
  return rest == 1;
}

void divide(std::int64_t numerator, std::int64_t denominator) {
  const auto text = kavro::util::quotient_text(numerator, denominator);
  if (denominator == 0) {
    if (text) std::abort();
    return;
  }
  if (!text || !well_formed(*text)) std::abort();
  // Small operands: an exact text times the denominator is the numerator again.
  constexpr std::int64_t kSmall = std::int64_t{1} << 31;
  if (numerator <= -kSmall || numerator >= kSmall || denominator <= -kSmall || denominator >= kSmall) return;
  if (!terminates(numerator, denominator)) return;
  // Only what the decimal type holds without rounding reads back exactly.
  const std::size_t point = text->find('.');
  const std::size_t places = point == std::string::npos ? 0 : text->size() - point - 1;
  const std::size_t digits = text->size() - (text->starts_with('-') ? 1 : 0) - (places > 0 ? 1 : 0);
  if (places > kavro::util::kMaxDecimalScale || digits > 28) return;
  const auto value = kavro::util::parse_decimal(*text);
  if (!value) std::abort();
  __int128 scaled_numerator = numerator;
  for (std::uint32_t i = 0; i < value->scale; ++i) scaled_numerator *= 10;
  if (value->mantissa * denominator != scaled_numerator) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 16) {
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    std::memcpy(&numerator, data, sizeof numerator);
    std::memcpy(&denominator, data + 8, sizeof denominator);
    divide(numerator, denominator);
  }
  return 0;
}

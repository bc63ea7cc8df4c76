/*
 * Cuts an order symbol into its parts from the right-hand end, where the widths are fixed, and
 * leaves the rest as the product code. A futures symbol and a monthly option both resolve their
 * last digit through the same year lookup, while a weekly option turns its last letter into a week
 * number and then into a calendar date. Both routes depend on the local date, so the same symbol
 * can give another expiry on another day. The first part that fails ends the split with its error,
 * and no partial result is returned.
 */
#include "kavro/models/futopt/futopt_symbol.h"

#include <fmt/format.h>
#include <charconv>

#include "util/dates.h"

namespace kavro::models::futopt {

namespace {

using SymbolError = FutOptSymbolErrorVariants;

template <typename T>
std::expected<T, GeneralError> refuse(FutOptSymbolError error) {
  return std::unexpected(GeneralError(std::move(error)));
}

std::string two_digits(unsigned month) {
  return fmt::format("{:02}", month);
}

// A signed decimal integer: an optional sign, then digits only.
std::optional<std::int32_t> signed_integer(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed here. What follows must
  // then not be a minus, or "+-5" would read as -5.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is not a digit, so "180A0" would pass as
  // 180 without the check on `end`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The last character of UTF-8 text, all its bytes (a lone byte for text that is not UTF-8).
std::string_view last_character(std::string_view text) {
  // Steps back over continuation bytes to the lead byte, at most four bytes, the longest UTF-8
  // sequence. A three-byte character ends with n = 3. The text must not be empty, since size() - n
  // would wrap; both callers check the length first.
  std::size_t n = 1;
  while (n < text.size() && n < 4 && is_continuation(text[text.size() - n])) ++n;
  return text.substr(text.size() - n);
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

}  // namespace

std::expected<std::string, GeneralError> expiry_year_from_digit(std::string_view character) {
  const int year = static_cast<int>(util::local_today().year());
  // In 2025 the digit 5 gives "2025", 6 gives "2026", and the other eight are refused. In 2029 the
  // digit 0 gives "2030".
  for (int candidate : {year, year + 1}) {
    const std::string text = std::to_string(candidate);
    // The size test comes first: it keeps front() off empty text.
    if (character.size() == 1 && text.back() == character.front()) return text;
  }
  return refuse<std::string>(SymbolError::OptYearError{std::string(character)});
}

std::expected<std::chrono::year_month_day, GeneralError> weekly_expiry_date(unsigned month, unsigned week) {
  using namespace std::chrono;
  const year_month_day today = util::local_today();
  year y = today.year();
  // Only months are compared, so a Wednesday already past in the current month stays in this year.
  // In March 2025, month 2 means 2026 and month 3 means 2025.
  if (month < static_cast<unsigned>(today.month())) ++y;
  const sys_days first{y / std::chrono::month(month) / 1};
  const weekday first_day{first};
  // Days from the first of the month to its first Wednesday.
  const unsigned to_wednesday = (Wednesday - first_day).count();
  // Weekday subtraction wraps to 0..6, so the first Wednesday never falls before the first of the
  // month. February 2025 starts on a Saturday: 4 days on is the 5th, week 4 is the 26th, and week
  // 5 lands on 5 March and is refused below. `week` counts from 1.
  const year_month_day date{first + days(to_wednesday + (week - 1) * 7)};
  if (static_cast<unsigned>(date.month()) != month) {
    return refuse<year_month_day>(
        SymbolError::OptWeekCodeError{fmt::format("Week {} exceeds month {}", week, month)});
  }
  return date;
}

std::expected<FutureSymbolSplit, GeneralError> split_futopt_symbol_month(std::string_view symbol) {
  // By characters: a symbol typed in full-width or CJK characters fails with the length or year
  // error, and the year error carries the whole character, never a cut one.
  if (character_count(symbol) < 2) return refuse<FutureSymbolSplit>(SymbolError::SymbolLengthError{});
  const std::string_view last = last_character(symbol);
  auto year = expiry_year_from_digit(last);
  if (!year) return std::unexpected(std::move(year.error()));
  // The year digit is one byte here, so the letter is the byte before it.
  const char letter = symbol[symbol.size() - 2];
  // Bytes of a multi-byte character lie outside "A".."L", so they are refused here too.
  if (letter < 'A' || letter > 'L') return refuse<FutureSymbolSplit>(SymbolError::OptMonthError{});
  return FutureSymbolSplit{std::string(symbol.substr(0, symbol.size() - 2)),
                           *year + two_digits(static_cast<unsigned>(letter - 64))};
}

std::expected<OptionSymbolSplit, GeneralError> split_option_symbol(std::string_view symbol) {
  // The tail takes seven bytes, so ten bytes leave a product code of at least three and keep the
  // subtractions below from wrapping.
  if (symbol.size() <= 9) return refuse<OptionSymbolSplit>(SymbolError::SymbolLengthError{});
  OptionSymbolSplit out;
  out.product = std::string(symbol.substr(0, symbol.size() - 7));
  const std::string_view strike = symbol.substr(symbol.size() - 7, 5);
  const char letter = symbol[symbol.size() - 2];
  // Cut by bytes; only the error texts need whole characters.
  const char last = symbol.back();
  unsigned month = 0;
  if (letter >= 'A' && letter <= 'L') {
    month = static_cast<unsigned>(letter - 64);
  } else if (letter >= 'M' && letter <= 'X') {
    // "M" is 77 and gives month 1, "X" is 88 and gives 12.
    month = static_cast<unsigned>(letter - 76);
    out.put = true;
  } else {
    return refuse<OptionSymbolSplit>(SymbolError::OptMonthError{});
  }
  auto number = signed_integer(strike);
  if (!number) return std::unexpected(GeneralError(KavroError::other_error("invalid digit found in string")));
  out.strike = *number;
  if (last >= '0' && last <= '9') {
    auto year = expiry_year_from_digit(symbol.substr(symbol.size() - 1));
    if (!year) return std::unexpected(std::move(year.error()));
    out.expiry = *year + two_digits(month);
    return out;
  }
  unsigned week = 0;
  // There is no code for week 3. "M" here means week 4, though one place earlier it means a
  // January put.
  switch (last) {
    case 'K':
      week = 1;
      break;
    case 'L':
      week = 2;
      break;
    case 'M':
      week = 4;
      break;
    case 'N':
      week = 5;
      break;
    default:
      return refuse<OptionSymbolSplit>(SymbolError::OptWeekCodeError{std::string(last_character(symbol))});
  }
  auto date = weekly_expiry_date(month, week);
  if (!date) return std::unexpected(std::move(date.error()));
  // 1 January 2025 gives "250101". A monthly expiry such as "202501" has six digits as well, so
  // length does not tell the two forms apart.
  out.expiry = fmt::format("{:02}{:02}{:02}", static_cast<int>(date->year()) % 100,
                           static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  return out;
}

}  // namespace kavro::models::futopt

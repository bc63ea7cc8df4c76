#pragma once
// Taking a futures or options order symbol apart into the product code, the expiry and, for
// options, the strike and the side, as the place-order request sends them.
//
//   futures            product code, month letter "A".."L", year digit        "TXFA5"
//   option, monthly    product code, strike (5 chars), month-and-side letter,
//                      year digit ("A".."L" call, "M".."X" put)                "TXO18000A5"
//   option, weekly     as monthly with a week code for the year digit:
//                      "K" week 1, "L" 2, "M" 4, "N" 5 (the n-th Wednesday)     "TXO18000AK"
//
// A year digit names this year or next year by its last digit, against the machine's local date
// (util::local_today, which tests can fix).
//
// Pure apart from the clock; callable from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vocabulary/error.h"

namespace kavro::models::futopt {

struct FutureSymbolSplit {
  std::string product;
  std::string expiry;  // "YYYYMM"
};

struct OptionSymbolSplit {
  std::string product;
  std::string expiry;  // "YYYYMM" monthly, "%y%m%d" of the expiry Wednesday weekly
  std::int32_t strike = 0;
  bool put = false;
};

// SymbolLengthError (under two characters, counted as UTF-8 characters), the year digit's error,
// OptMonthError.
std::expected<FutureSymbolSplit, GeneralError> split_futopt_symbol_month(std::string_view symbol);

// SymbolLengthError (nine bytes or fewer), OptMonthError, the message "invalid digit found in
// string" for a strike that is not a signed integer, the year digit's or week code's error.
std::expected<OptionSymbolSplit, GeneralError> split_option_symbol(std::string_view symbol);

// This year's or next year's four-digit text by its last digit; OptYearError carrying
// `character` (one whole UTF-8 character) otherwise.
std::expected<std::string, GeneralError> expiry_year_from_digit(std::string_view character);

// The `week`-th Wednesday of `month` (of next year when the month has passed this year);
// OptWeekCodeError "Week <w> exceeds month <m>" when the month has fewer Wednesdays.
std::expected<std::chrono::year_month_day, GeneralError> weekly_expiry_date(unsigned month, unsigned week);

}  // namespace kavro::models::futopt

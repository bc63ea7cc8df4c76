#pragma once
// Dates: the clock, calendar dates and their text forms, and the date rules of the order inputs.
//
// Time comes from one injectable clock so that every "today" can be fixed in tests: the real
// system clock unless a ScopedClock is installed. Calendar dates are std::chrono::year_month_day.
// Three "today"s exist: the UTC date (validity windows of conditional orders, query dates sent in
// UTC), the machine's local date (log file names, futures year digits) and the date at a fixed
// offset such as UTC+8 (the exchange's trading date).
//
// Everything here is safe from any thread; installing a ScopedClock is meant for tests and must
// not race with readers that care about the result.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::util {

class Clock {
 public:
  virtual std::chrono::system_clock::time_point now() const = 0;

 protected:
  // Not virtual: no clock is deleted through this interface, and the system clock, which has no
  // destructor to run, stays usable while the process exits.
  ~Clock() = default;
};

// The installed clock: a ScopedClock's while one lives, else the system clock.
const Clock& current_clock();

// Installs a clock that reads `fixed` (or the value given to set()) for its lifetime.
class ScopedClock final : public Clock {
 public:
  explicit ScopedClock(std::chrono::system_clock::time_point fixed);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  void set(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point now() const override;

 private:
  std::atomic<std::int64_t> now_ns_;
  const Clock* previous_;
};

// The calendar fields of `seconds` in the machine's time zone (std::tm as localtime_r fills it,
// tm_gmtoff included). The library's one way to local time: the C library's conversion takes a
// process-wide lock of its own, which a fork must not find held (util/process_fork.h), so every
// call of it runs under a mutex that the fork holds (ForkStep::TimeZone). Any thread.
std::tm local_calendar(std::time_t seconds);
// The calendar fields of `seconds` in UTC (tm_wday, tm_yday and tm_gmtoff included), and the
// seconds of UTC calendar fields (as timegm, from tm_year, tm_mon, tm_mday, tm_hour, tm_min and
// tm_sec): plain arithmetic, no lock.
std::tm utc_calendar(std::time_t seconds);
std::time_t utc_seconds(const std::tm& fields);

std::chrono::year_month_day utc_date(std::chrono::system_clock::time_point t);
std::chrono::year_month_day local_date(std::chrono::system_clock::time_point t);
std::chrono::year_month_day date_at_offset(std::chrono::system_clock::time_point t,
                                           std::chrono::minutes offset);

std::chrono::year_month_day utc_today();
std::chrono::year_month_day local_today();
std::chrono::year_month_day today_at_offset(std::chrono::minutes offset);

enum class DateForm : std::uint8_t {
  Slash,    // "%Y/%m/%d": 2024/03/05 (month and day may also be given with one digit: 2024/3/5)
  Compact,  // "%Y%m%d":   20240305
};

// The whole text in the given form, naming a real calendar date; nothing otherwise.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text, DateForm form);
// Zero-padded to the full width.
std::string format_date(std::chrono::year_month_day date, DateForm form);

// What a date check found wrong. The callers name it in their own error (vocabulary/error.h:
// contract_error for the conditional-order dates, query_date_error for the query ranges).
struct DateError {
  enum class Kind : std::uint8_t {
    Format,      // not a date in an accepted form
    OutOfRange,  // outside the window of check_date_within_days: `name` and `days` say which
    Range,       // a query range longer than its maximum
  };
  Kind kind = Kind::Format;
  std::string name;
  std::uint64_t days = 0;
};

// A date given to a conditional order (slash form, else compact form), written in the slash form.
std::expected<std::string, DateError> normalize_slash_date(std::string date);

// As normalize_slash_date, and the date must lie from today (UTC) to today plus `days`, both
// ends included; otherwise OutOfRange { name, days }.
std::expected<std::string, DateError> check_date_within_days(std::string date, std::uint64_t days,
                                                             std::string_view name);

// The optional start and end dates of the history queries, each read in the slash form when it
// holds a "/" and in the compact form otherwise, returned in the compact form. An end 31 days or
// more after the start is Range; an end before the start passes. No clock is read.
std::expected<std::pair<std::optional<std::string>, std::optional<std::string>>, DateError>
format_query_date_range(std::optional<std::string> start, std::optional<std::string> end);

}  // namespace kavro::util

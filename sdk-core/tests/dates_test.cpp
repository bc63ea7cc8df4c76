/*
 * Checks the date helpers against fixed instants: normalizing user dates, the validity window,
 * today's date in several zones, query ranges and the calendar conversions. ScopedClock stands in
 * for the system clock, so "today" is known and the limits can be tested to the day. Results and
 * errors are mostly turned into one text, so a table row needs a single expected string. The test
 * of local dates changes the TZ variable of the whole process and has to put it back before it
 * ends.
 */
#include "util/dates.h"

#include "vocabulary/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono;
using kavro::ContractError;
using kavro::OrderCheckError;
using kavro::util::ScopedClock;

// An instant in UTC, at midnight unless an hour is given.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hour = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hour);
}

// The "ok " in front keeps an accepted date from being mistaken for an error text in the tables.
std::string error_text(const std::expected<std::string, kavro::util::DateError>& r) {
  return r ? "ok " + *r : kavro::contract_error(r.error()).display();
}

TEST(Dates, NormalizeSlashDate) {
  struct Case {
    std::string input, expected;
  };
  // Both the compact and the slash form come out as YYYY/MM/DD. Only the slash form may drop
  // leading zeros, so "2024/3/5" passes and "2024035" does not. The day must exist: 29 February is
  // accepted in 2024 and refused in 2023.
  const Case cases[] = {
      {"20240229", "ok 2024/02/29"},   {"2024/03/05", "ok 2024/03/05"},
      {"2024/3/5", "ok 2024/03/05"},   {"20230229", "日期格式錯誤"},
      {"2024/13/01", "日期格式錯誤"},  {"2024/02/30", "日期格式錯誤"},
      {"2024-03-05", "日期格式錯誤"},  {"", "日期格式錯誤"},
      {"2024/03/05 ", "日期格式錯誤"}, {"202403051", "日期格式錯誤"},
      {"2024035", "日期格式錯誤"},     {"+2024/03/05", "日期格式錯誤"},
      {"2024/003/05", "日期格式錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_text(kavro::util::normalize_slash_date(c.input)), c.expected);
  }
}

TEST(Dates, ValidityWindowCountsFromTheUtcDate) {
  // 18:00 UTC on 2024-03-04 is 02:00 on 2024-03-05 in a zone eight hours ahead: today is still
  // the 4th, whatever the machine's zone.
  ScopedClock clock(utc(2024, 3, 4, 18));
  struct Case {
    std::string date;
    std::string expected;
  };
  // The window includes both ends: 4 March plus 90 days is 2 June, so the 3rd is one day too many.
  // A badly written date gets the form error, not the window's.
  const Case cases[] = {
      {"2024/03/04", "ok 2024/03/04"},  // today
      {"20240602", "ok 2024/06/02"},    // today + 90
      {"2024/03/03", "Conditional orders only support 90-day validity period."},
      {"20240603", "Conditional orders only support 90-day validity period."},
      {"2024-06-01", "日期格式錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto r = kavro::util::check_date_within_days(c.date, 90, "Conditional orders");
    EXPECT_EQ(error_text(r), c.expected);
    // The displayed text alone would not show that the name and the limit are kept as separate
    // fields, the limit as text.
    if (!r && r.error().kind == kavro::util::DateError::Kind::OutOfRange) {
      EXPECT_EQ(kavro::contract_error(r.error()),
                ContractError(ContractError::DateOutOfRangeError{"Conditional orders", "90"}));
    }
  }
  // 4 March plus 180 days is 31 August, the last day accepted.
  EXPECT_EQ(
      error_text(kavro::util::check_date_within_days("2024/08/31", 180, "Time Slice Order condition orders")),
      "ok 2024/08/31");
  EXPECT_EQ(
      error_text(kavro::util::check_date_within_days("2024/09/01", 180, "Time Slice Order condition orders")),
      "Time Slice Order condition orders only support 180-day validity period.");
  // The largest possible limit must act as no limit; adding it to today's date would overflow.
  EXPECT_EQ(error_text(kavro::util::check_date_within_days("9999/12/31", UINT64_MAX, "x")), "ok 9999/12/31");

  // Moves today on to the 5th, so the date accepted first above is now in the past.
  clock.set(utc(2024, 3, 5, 0));
  EXPECT_FALSE(kavro::util::check_date_within_days("2024/03/04", 90, "x").has_value());
}

TEST(Dates, TodaysFromTheInstalledClock) {
  // 20:00 UTC on 31 December is 04:00 on 1 January eight hours ahead, so a mixed-up zone changes
  // even the year.
  ScopedClock clock(utc(2024, 12, 31, 20));
  EXPECT_EQ(kavro::util::utc_today(), year(2024) / month(12) / day(31));
  EXPECT_EQ(kavro::util::today_at_offset(hours(8)), year(2025) / month(1) / day(1));
  // The local date follows the machine's zone.
  const char* saved = std::getenv("TZ");
  // Copied, because the pointer from getenv may no longer hold the old value once setenv changes
  // the variable.
  std::string saved_tz = saved ? saved : "";
  setenv("TZ", "CST-8", 1);  // POSIX form: eight hours ahead of UTC, no zone files needed
  tzset();
  EXPECT_EQ(kavro::util::local_today(), year(2025) / month(1) / day(1));
  // A second zone under the same clock shows that the local date is worked out anew and not kept
  // from the first call.
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(kavro::util::local_today(), year(2024) / month(12) / day(31));
  // A variable that was not set has to be removed again: an empty TZ is not the same as none.
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone, for the tests that run after this one in the
  // process.
  tzset();
}

TEST(Dates, QueryDateRange) {
  struct Case {
    std::optional<std::string> start, end;
    std::string expected;  // "start|end" with "-" for absent, or the error text
  };
  // 1 to 31 March is 30 days and passes; one day more is refused. Either end may be absent, and a
  // start after the end is passed on as given, not swapped or refused.
  const Case cases[] = {
      {"2024/03/01", "20240331", "20240301|20240331"},
      {"2024/03/01", "20240401", "Maximum query period is 30 days. Please adjust the parameters."},
      {"20240331", "20240301", "20240331|20240301"},
      {"2024-03-01", "20240301", "日期格式錯誤"},
      {"20240301", std::nullopt, "20240301|-"},
      {std::nullopt, "2024/3/9", "-|20240309"},
      {std::nullopt, std::nullopt, "-|-"},
      {"20240301", "2024/13/01", "日期格式錯誤"},
      {"2024/0301", "20240301", "日期格式錯誤"},  // a slash chooses the slash form, no second try
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto r = kavro::util::format_query_date_range(c.start, c.end);
    std::string got = r ? r->first.value_or("-") + "|" + r->second.value_or("-")
                        : kavro::query_date_error(r.error()).display();
    EXPECT_EQ(got, c.expected);
    if (!r) {
      // Whatever was wrong, form or length, the caller gets the same error type.
      EXPECT_TRUE(kavro::query_date_error(r.error()).is<OrderCheckError>());
    }
  }
}

}  // namespace

// The calendar conversions of the library against the C library's: UTC by arithmetic (no lock of the
// process), local time through the C library under the library's own mutex.
TEST(Dates, CalendarConversionsAgreeWithTheCLibrary) {
  // Chosen for the edges: -1 is the last second of 1969, where division must round down and not
  // toward zero; 2000 is a leap year while 1900 and 2100 are not; the last value is the final
  // second of 2026.
  const std::time_t times[] = {0,
                               -1,
                               86399,
                               951782400 /* 2000-02-29 */,
                               1709251199 /* 2024-02-29 23:59:59 */,
                               4102444800 /* 2100-01-01 */,
                               -2208988800 /* 1900-01-01 */,
                               1798761599};
  for (const std::time_t t : times) {
    SCOPED_TRACE(t);
    std::tm expected{};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    const std::tm utc = kavro::util::utc_calendar(t);
    EXPECT_EQ(std::make_tuple(utc.tm_year, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                              utc.tm_wday, utc.tm_yday),
              std::make_tuple(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour,
                              expected.tm_min, expected.tm_sec, expected.tm_wday, expected.tm_yday));
    // Converting back must give the same second, also for times before 1970.
    EXPECT_EQ(kavro::util::utc_seconds(utc), t);
    std::tm local{};
    // Uses whatever zone the machine has, so the offset is compared too.
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    const std::tm ours = kavro::util::local_calendar(t);
    EXPECT_EQ(std::make_tuple(ours.tm_year, ours.tm_mon, ours.tm_mday, ours.tm_hour, ours.tm_gmtoff),
              std::make_tuple(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_gmtoff));
  }
  // Fields beyond their range carry, as timegm's do.
  std::tm carried{};
  carried.tm_year = 123;  // 2023
  carried.tm_mon = 13;    // February 2024
  carried.tm_mday = 30;   // March 1st
  carried.tm_hour = 25;   // March 2nd, 01:00
  // timegm rewrites the fields it is given into their proper ranges, so it gets a copy and
  // `carried` keeps its odd values.
  std::tm copy = carried;
  EXPECT_EQ(kavro::util::utc_seconds(carried), timegm(&copy));
}

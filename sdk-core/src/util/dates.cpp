/*
 * Turns instants into calendar dates, reads and writes those dates as text, and applies the date
 * rules of the order and query inputs. Each "today" reads the clock behind one atomic pointer,
 * which a scoped clock swaps for its lifetime, and then goes through the same conversion as a
 * given instant. Conversions to local time share one mutex that is also registered with the fork
 * hooks, while UTC conversions are plain arithmetic without a lock. The input checks parse text
 * into a real calendar date first, compare dates as day counts, and write the result back in one
 * fixed form.
 */
#include "util/dates.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <type_traits>

#include "util/core_lock.h"
#include "util/process_fork.h"

namespace kavro::util {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::system_clock;
using std::chrono::year_month_day;

class SystemClock final : public Clock {
 public:
  system_clock::time_point now() const override { return system_clock::now(); }
};

// Nothing to destroy (a thread that logs while the process exits still reads it).
constinit const SystemClock kSystemClock;
static_assert(std::is_trivially_destructible_v<SystemClock>);
// Set at compile time, so a static initializer in another source file that asks for the time
// already finds a clock here.
constinit std::atomic<const Clock*> g_clock{&kSystemClock};

// Reads exactly `min`..`max` ASCII digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  // On success `pos` is left just past the digits, where the next field or separator starts. With
  // too few digits it has moved as well, so a caller has to give up rather than retry from it.
  // Callers ask for at most 4 digits, so `value` cannot overflow.
  std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos - start < min) return std::nullopt;
  return value;
}

}  // namespace

const Clock& current_clock() {
  return *g_clock.load(std::memory_order_acquire);
}

// `now_ns_` is initialized before the exchange publishes `this`, so a thread that picks up the new
// clock reads a set time. This rests on the order in which the members are declared.
ScopedClock::ScopedClock(system_clock::time_point fixed)
    : now_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(fixed.time_since_epoch()).count()),
      previous_(g_clock.exchange(this, std::memory_order_acq_rel)) {}

// Puts back the clock found at construction, so nested clocks must end in the reverse order of
// their creation; otherwise a pointer to a destroyed clock would be installed again.
ScopedClock::~ScopedClock() {
  g_clock.store(previous_, std::memory_order_release);
}

void ScopedClock::set(system_clock::time_point t) {
  now_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

system_clock::time_point ScopedClock::now() const {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(now_ns_.load())));
}

// Rounds down rather than toward zero, so one second before the epoch falls on 1969-12-31 and not
// on 1970-01-01.
year_month_day utc_date(system_clock::time_point t) {
  return year_month_day(std::chrono::floor<days>(t));
}

namespace {

// The mutex of every local time conversion of the library, held across fork().
struct TimeZone {
  CoreMutex mutex;
};
// Allocated once and never deleted, so a thread that converts a time while the process exits still
// finds a live mutex.
TimeZone& time_zone() {
  static auto* const state = new TimeZone;
  return *state;
}
void nothing_to_start_in_child() {}
// The comma expression yields a bool only so that the registration runs as this variable is
// initialized.
[[maybe_unused]] const bool g_time_zone_fork_step =
    (hold_across_forks(ForkStep::TimeZone, list_fork_hooks<&time_zone, &nothing_to_start_in_child>()), true);

}  // namespace

std::tm local_calendar(std::time_t seconds) {
  std::tm parts{};
  std::lock_guard lock(time_zone().mutex);
  localtime_r(&seconds, &parts);
  return parts;
}

// The day is rounded down, so the time left over is never negative: -1 gives 1969-12-31 and
// 23:59:59. Fields not assigned below stay zero, which for UTC is right for the offset and the
// daylight saving flag.
std::tm utc_calendar(std::time_t seconds) {
  const sys_days day = std::chrono::floor<days>(system_clock::from_time_t(seconds));
  const year_month_day date(day);
  const std::chrono::hh_mm_ss time(system_clock::from_time_t(seconds) - day);
  std::tm parts{};
  parts.tm_year = static_cast<int>(date.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  parts.tm_hour = static_cast<int>(time.hours().count());
  parts.tm_min = static_cast<int>(time.minutes().count());
  parts.tm_sec = static_cast<int>(time.seconds().count());
  parts.tm_wday = static_cast<int>(std::chrono::weekday(day).c_encoding());
  parts.tm_yday = static_cast<int>((day - sys_days(date.year() / std::chrono::January / 1)).count());
  return parts;
}

std::time_t utc_seconds(const std::tm& fields) {
  // Months beyond the year's carry into it, as timegm's do.
  const int months = fields.tm_year * 12 + fields.tm_mon;
  // Division rounded down, so that `month` lands in 1 to 12 for negative counts too: -1 month
  // gives (-1 - 11) / 12 = -1, hence year 1899 and month -1 + 12 + 1 = 12.
  const int year = 1900 + (months >= 0 ? months / 12 : (months - 11) / 12);
  const unsigned month = static_cast<unsigned>(months - (year - 1900) * 12) + 1;
  const sys_days first(std::chrono::year(year) / std::chrono::month(month) / 1);
  // Added as durations, so fields outside their usual range carry over: day 0 is the last day of
  // the month before, hour 24 is midnight of the next day.
  const auto at = first + days(fields.tm_mday - 1) + std::chrono::hours(fields.tm_hour) +
                  std::chrono::minutes(fields.tm_min) + std::chrono::seconds(fields.tm_sec);
  return system_clock::to_time_t(system_clock::time_point(at));
}

year_month_day local_date(system_clock::time_point t) {
  const std::tm parts = local_calendar(system_clock::to_time_t(t));
  return year_month_day(std::chrono::year(parts.tm_year + 1900), std::chrono::month(parts.tm_mon + 1),
                        std::chrono::day(parts.tm_mday));
}

// Shifts the instant and takes the UTC date of the result: 20:00 UTC at an offset of +480 minutes
// becomes 04:00 and so the next day's date.
year_month_day date_at_offset(system_clock::time_point t, std::chrono::minutes offset) {
  return utc_date(t + offset);
}

year_month_day utc_today() {
  return utc_date(current_clock().now());
}
year_month_day local_today() {
  return local_date(current_clock().now());
}
year_month_day today_at_offset(std::chrono::minutes offset) {
  return date_at_offset(current_clock().now(), offset);
}

std::optional<year_month_day> parse_date(std::string_view text, DateForm form) {
  std::size_t pos = 0;
  const bool slash = form == DateForm::Slash;
  auto y = read_digits(text, pos, 4, 4);
  if (!y) return std::nullopt;
  if (slash && (pos >= text.size() || text[pos++] != '/')) return std::nullopt;
  // Without separators, only a fixed width tells month from day, so the compact form insists on
  // two digits: "2024305" reads month 30, then finds one digit for the day and fails.
  auto m = read_digits(text, pos, slash ? 1 : 2, 2);
  if (!m) return std::nullopt;
  if (slash && (pos >= text.size() || text[pos++] != '/')) return std::nullopt;
  auto d = read_digits(text, pos, slash ? 1 : 2, 2);
  if (!d || pos != text.size()) return std::nullopt;
  year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                      std::chrono::day(static_cast<unsigned>(*d))};
  // The digits alone admit month 13 or 2023/02/29; this turns them away.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_date(year_month_day date, DateForm form) {
  char buf[16];
  const char* pattern = form == DateForm::Slash ? "%04d/%02u/%02u" : "%04d%02u%02u";
  std::snprintf(buf, sizeof buf, pattern, static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return buf;
}

namespace {

// No text fits both forms, since the fifth character must be a slash in one and a digit in the
// other, so the order of the attempts does not affect the result.
std::optional<year_month_day> read_order_date(std::string_view text) {
  if (auto d = parse_date(text, DateForm::Slash)) return d;
  return parse_date(text, DateForm::Compact);
}

}  // namespace

std::expected<std::string, DateError> normalize_slash_date(std::string date) {
  auto d = read_order_date(date);
  if (!d) return std::unexpected(DateError{});
  return format_date(*d, DateForm::Slash);
}

std::expected<std::string, DateError> check_date_within_days(std::string date, std::uint64_t window_days,
                                                             std::string_view name) {
  auto d = read_order_date(date);
  if (!d) return std::unexpected(DateError{});
  const sys_days today{utc_today()};
  const sys_days given{*d};
  // Windows are small constants; a huge one only has to stay clear of overflow.
  constexpr std::uint64_t kMaxWindow = 3'000'000;
  // Capped before the cast to int. 3,000,000 days is over 8,200 years, so from a present-day date
  // the capped window still reaches past 9999, the last year the parser can read. The error below
  // reports the window as it was given.
  const sys_days last = today + days(static_cast<int>(std::min(window_days, kMaxWindow)));
  if (given < today || given > last) {
    return std::unexpected(DateError{DateError::Kind::OutOfRange, std::string(name), window_days});
  }
  return format_date(*d, DateForm::Slash);
}

std::expected<std::pair<std::optional<std::string>, std::optional<std::string>>, DateError>
format_query_date_range(std::optional<std::string> start, std::optional<std::string> end) {
  auto read = [](const std::string& text) {
    return parse_date(text, text.find('/') != std::string::npos ? DateForm::Slash : DateForm::Compact);
  };
  std::optional<year_month_day> start_date;
  std::optional<year_month_day> end_date;
  if (start) {
    start_date = read(*start);
    if (!start_date) return std::unexpected(DateError{});
  }
  if (end) {
    end_date = read(*end);
    if (!end_date) return std::unexpected(DateError{});
  }
  // A range open at either end has no length to check.
  if (start_date && end_date) {
    auto span = std::chrono::duration_cast<std::chrono::seconds>(sys_days(*end_date) - sys_days(*start_date));
    // 2,678,400 seconds is 31 days of 86,400: 2024/01/01 to 2024/01/31 spans 30 days and passes,
    // to 2024/02/01 spans 31 and is refused. A reversed range gives a negative span and passes.
    if (span.count() >= 2'678'400) return std::unexpected(DateError{DateError::Kind::Range, {}, 0});
  }
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  if (start_date) out.first = format_date(*start_date, DateForm::Compact);
  if (end_date) out.second = format_date(*end_date, DateForm::Compact);
  return out;
}

}  // namespace kavro::util

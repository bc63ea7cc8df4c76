#include "util/dates.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <type_traits>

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
constinit std::atomic<const Clock*> g_clock{&kSystemClock};

// Reads exactly `min`..`max` ASCII digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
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

ScopedClock::ScopedClock(system_clock::time_point fixed)
    : now_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(fixed.time_since_epoch()).count()),
      previous_(g_clock.exchange(this, std::memory_order_acq_rel)) {}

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

year_month_day utc_date(system_clock::time_point t) {
  return year_month_day(std::chrono::floor<days>(t));
}

year_month_day local_date(system_clock::time_point t) {
  std::time_t seconds = system_clock::to_time_t(t);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return year_month_day(std::chrono::year(parts.tm_year + 1900), std::chrono::month(parts.tm_mon + 1),
                        std::chrono::day(parts.tm_mday));
}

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
  auto m = read_digits(text, pos, slash ? 1 : 2, 2);
  if (!m) return std::nullopt;
  if (slash && (pos >= text.size() || text[pos++] != '/')) return std::nullopt;
  auto d = read_digits(text, pos, slash ? 1 : 2, 2);
  if (!d || pos != text.size()) return std::nullopt;
  year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                      std::chrono::day(static_cast<unsigned>(*d))};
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
  if (start_date && end_date) {
    auto span = std::chrono::duration_cast<std::chrono::seconds>(sys_days(*end_date) - sys_days(*start_date));
    if (span.count() >= 2'678'400) return std::unexpected(DateError{DateError::Kind::Range, {}, 0});
  }
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  if (start_date) out.first = format_date(*start_date, DateForm::Compact);
  if (end_date) out.second = format_date(*end_date, DateForm::Compact);
  return out;
}

}  // namespace kavro::util

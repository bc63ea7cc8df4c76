#include "logging/layout.h"

#include <fmt/format.h>

#include <cstdlib>

#include "util/dates.h"

namespace kavro::log {

std::string format_log_time(const std::tm& local, std::uint32_t nanos, long utc_offset_s) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  const long offset = std::labs(utc_offset_s);
  out += fmt::format(" {}{:02}:{:02}", utc_offset_s < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  if (offset % 60 != 0) out += fmt::format(":{:02}", offset % 60);
  return out;
}

std::string format_log_time(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  localtime_r(&whole, &local);
  return format_log_time(local, static_cast<std::uint32_t>(nanos), local.tm_gmtoff);
}

std::string render_line(Layout layout, std::string_view time, const Record& record) {
  if (layout == Layout::FourField) {
    return fmt::format("[{} {} {}] {}", time, level_name(record.level), record.target, record.message);
  }
  return fmt::format("[{} {}] {}", time, level_name(record.level), record.message);
}

void LogOutput::write(const Record& record, std::string_view line) {
  write(util::local_today(), record, line);
}

std::string day_suffix(std::chrono::year_month_day date) {
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace kavro::log

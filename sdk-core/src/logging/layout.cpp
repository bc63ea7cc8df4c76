/*
 * Turns a log record into one line of text, and a date into a file-name suffix. append_line and
 * render_line share append_head and then add the escaped message; they differ in taking an instant
 * to format or a time already rendered as text. An instant is split into local calendar fields,
 * nanoseconds and a UTC offset before it is printed. The appending functions add to the caller's
 * string without clearing it, so several lines can share one buffer.
 */
#include "logging/layout.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "util/dates.h"
#include "util/text.h"

namespace kavro::log {

namespace {

// The line's head up to the message: "[time LEVEL target] " or "[time LEVEL] ".
template <typename Time>
void append_head(std::string& out, Layout layout, const Time& time, const Record& record) {
  out += '[';
  if constexpr (std::is_convertible_v<Time, std::string_view>) {
    out += std::string_view(time);
  } else {
    append_log_time(out, time);
  }
  out += ' ';
  out += level_name(record.level);
  if (layout == Layout::FourField) {
    out += ' ';
    out += record.target;
  }
  out += "] ";
}

}  // namespace

void append_log_time(std::string& out, const std::tm& local, std::uint32_t nanos, long utc_offset_s) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Zero padding keeps each digit's place value: 5'000'000 gives ".005" and 1'500 gives
  // ".000001500".
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) fmt::format_to(it, ".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fmt::format_to(it, ".{:06}", nanos / 1'000);
  } else {
    fmt::format_to(it, ".{:09}", nanos);
  }
  const long offset = std::labs(utc_offset_s);
  // The sign is taken from the original value because the digits use its absolute value: -12600
  // gives "-03:30".
  fmt::format_to(it, " {}{:02}:{:02}", utc_offset_s < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  if (offset % 60 != 0) fmt::format_to(it, ":{:02}", offset % 60);
}

std::string format_log_time(const std::tm& local, std::uint32_t nanos, long utc_offset_s) {
  std::string out;
  append_log_time(out, local, nanos, utc_offset_s);
  return out;
}

void append_log_time(std::string& out, std::chrono::system_clock::time_point t) {
  // Rounding down, not toward zero, keeps the remainder non-negative before 1970, as the unsigned
  // cast below needs: -0.5 s becomes second -1 plus 500'000'000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  const std::tm local = util::local_calendar(whole);
  append_log_time(out, local, static_cast<std::uint32_t>(nanos), local.tm_gmtoff);
}

std::string format_log_time(std::chrono::system_clock::time_point t) {
  std::string out;
  append_log_time(out, t);
  return out;
}

std::string render_line(Layout layout, std::string_view time, const Record& record) {
  std::string out;
  append_head(out, layout, time, record);
  util::append_control_escaped(out, record.message);
  return out;
}

void append_line(std::string& out, Layout layout, std::chrono::system_clock::time_point time,
                 const Record& record) {
  append_head(out, layout, time, record);
  util::append_control_escaped(out, record.message);
}

void LogOutput::write(const Record& record, std::string_view line) {
  write(util::local_today(), record, line);
}

void LogOutput::write_batch(std::span<const LogLine> lines) {
  // Each line keeps its own date, so a batch may span midnight; its record pointer must not be
  // null.
  for (const auto& line : lines) write(line.date, *line.record, line.text);
}

std::string day_suffix(std::chrono::year_month_day date) {
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace kavro::log

#pragma once
// Line layouts of the log files and the interface of a file output.
//
// Time stamps are local time with the offset from UTC, read from util::current_clock() so that
// tests can fix them; the file-name date of every output is the local date of the same clock.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace kavro::log {

// "2025-01-31 09:05:07.123456789 +08:00": the fraction only when it is not zero, with 3, 6 or 9
// digits (whole milliseconds, whole microseconds, else nanoseconds); the offset gets ":SS" when it
// has seconds. `local` holds the broken-down local time; `utc_offset_s` is east of UTC.
std::string format_log_time(const std::tm& local, std::uint32_t nanos, long utc_offset_s);
// The same for an instant, in the process's time zone.
std::string format_log_time(std::chrono::system_clock::time_point t);

enum class Layout : std::uint8_t {
  FourField,   // "[time LEVEL target] message" (program.log)
  ThreeField,  // "[time LEVEL] message" (client.log, notify.log)
};

std::string render_line(Layout layout, std::string_view time, const Record& record);

// The "%Y%m%d" suffix of a day file.
std::string day_suffix(std::chrono::year_month_day date);

// One file output of the log tree. `line` is the record rendered in the output's layout, without
// a line end; `date` is the local date of its time stamp, which picks the day file. Called from
// the tree's writer thread, or from any thread that logs while the tree writes in place; each
// output serialises its own file access. Failures never reach the caller.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void write(std::chrono::year_month_day date, const Record& record, std::string_view line) = 0;
  // The same, dated today.
  void write(const Record& record, std::string_view line);
};

}  // namespace kavro::log

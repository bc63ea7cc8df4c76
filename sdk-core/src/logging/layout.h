#pragma once
// Line layouts of the log files and the interface of a file output.
//
// Time stamps are local time with the offset from UTC, read from util::current_clock() so that
// tests can fix them; the file-name date of every output is the local date of the same clock.
//
// A message is laid out with its control characters escaped (util::append_control_escaped): the
// texts of callers and of the gateway that a message quotes can neither start a line that looks
// like one of ours nor put raw control bytes into a file.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace kavro::log {

// "2025-01-31 09:05:07.123456789 +08:00": the fraction only when it is not zero, with 3, 6 or 9
// digits (whole milliseconds, whole microseconds, else nanoseconds); the offset gets ":SS" when it
// has seconds. `local` holds the broken-down local time; `utc_offset_s` is east of UTC.
std::string format_log_time(const std::tm& local, std::uint32_t nanos, long utc_offset_s);
void append_log_time(std::string& out, const std::tm& local, std::uint32_t nanos, long utc_offset_s);
// The same for an instant, in the process's time zone.
std::string format_log_time(std::chrono::system_clock::time_point t);
void append_log_time(std::string& out, std::chrono::system_clock::time_point t);

enum class Layout : std::uint8_t {
  FourField,   // "[time LEVEL target] message" (program.log)
  ThreeField,  // "[time LEVEL] message" (client.log, notify.log)
};

std::string render_line(Layout layout, std::string_view time, const Record& record);
// Appends the line of `record` stamped `time` (no line end).
void append_line(std::string& out, Layout layout, std::chrono::system_clock::time_point time,
                 const Record& record);

// The "%Y%m%d" suffix of a day file.
std::string day_suffix(std::chrono::year_month_day date);

// A record rendered for one output: `text` is its line in the output's layout, without a line
// end; `date` is the local date of its time stamp, which picks the day file.
struct LogLine {
  std::chrono::year_month_day date;
  const Record* record;
  std::string_view text;
};

// One file output of the log tree. Called from the tree's writer thread (a batch at a time), or
// from any thread that logs while the tree writes in place; each output serialises its own file
// access. Failures never reach the caller.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void write(std::chrono::year_month_day date, const Record& record, std::string_view line) = 0;
  // The same, dated today.
  void write(const Record& record, std::string_view line);
  // Writes `lines` in their order. This one writes them one at a time; the file outputs write the
  // lines of one date with one system call.
  virtual void write_batch(std::span<const LogLine> lines);
};

}  // namespace kavro::log

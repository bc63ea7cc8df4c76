#pragma once
// A plain-text day file: "<prefix>YYYYMMDD" by the local date, appended to, one line per record,
// reopened when the date changes. The client and notify logs are two of them.
//
// Thread-safety: one mutex per file around the date check, the opening and the write. A failure
// is reported on stderr ("Error performing logging. ...") and loses that record only; after a
// failed write the file is reopened for the next record.

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logging/layout.h"
#include "util/core_lock.h"

namespace kavro::log {

class PlainDayFile final : public LogOutput {
 public:
  explicit PlainDayFile(std::string path_prefix);
  ~PlainDayFile() override;
  PlainDayFile(const PlainDayFile&) = delete;
  PlainDayFile& operator=(const PlainDayFile&) = delete;

  // Opens today's file (creating it empty when missing); a failure is silent and the first record
  // tries again.
  void open_today();
  using LogOutput::write;
  void write(std::chrono::year_month_day date, const Record& record, std::string_view line) override;
  // The lines of one date with one write; every line lost is reported on its own.
  void write_batch(std::span<const LogLine> lines) override;

 private:
  // Opens the file of `date` in place of the open one; the errno text on failure (no file open
  // then). Caller holds mutex_.
  std::optional<std::string> switch_to(std::chrono::year_month_day date);

  const std::string path_prefix_;
  util::CoreMutex mutex_;
  std::optional<std::chrono::year_month_day> current_date_;  // set exactly while fd_ is open
  int fd_ = -1;
  bool line_cut_ = false;  // the last write failed, maybe part-way through its line
};

}  // namespace kavro::log

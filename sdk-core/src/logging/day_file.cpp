#include "logging/day_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "logging/encrypted_writer.h"
#include "util/dates.h"

namespace kavro::log {
namespace {

std::string errno_text(int error) {
  return fmt::format("{} (os error {})", std::generic_category().message(error), error);
}

void report(const Record& record, std::string_view line, std::string_view error) {
  const std::string text = fmt::format(
      "Error performing logging.\n\tattempted to log: {}\n\trecord: Record {{ level: {}, target: {:?}, "
      "message: {:?} }}"
      "\n\tlogging error: {}",
      line, level_name(record.level), record.target, record.message, error);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

PlainDayFile::PlainDayFile(std::string path_prefix) : path_prefix_(std::move(path_prefix)) {}

PlainDayFile::~PlainDayFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PlainDayFile::switch_to(std::chrono::year_month_day date) {
  const std::string path = path_prefix_ + day_suffix(date);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  const int error = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  if (fd < 0) {
    current_date_.reset();
    return errno_text(error);
  }
  current_date_ = date;
  return std::nullopt;
}

void PlainDayFile::open_today() {
  std::lock_guard lock(mutex_);
  (void)switch_to(util::local_today());
}

void PlainDayFile::write(std::chrono::year_month_day date, const Record& record, std::string_view line) {
  const LogLine one{date, &record, line};
  write_batch(std::span(&one, 1));
}

void PlainDayFile::write_batch(std::span<const LogLine> lines) {
  std::string text;
  std::size_t start = 0;
  while (start < lines.size()) {
    // The lines of one date with one write.
    const auto date = lines[start].date;
    std::size_t end = start;
    text.clear();
    for (; end < lines.size() && lines[end].date == date; ++end) text.append(lines[end].text).push_back('\n');
    const auto run = lines.subspan(start, end - start);
    start = end;

    std::lock_guard lock(mutex_);
    if (!current_date_ || *current_date_ != date) {
      if (auto error = switch_to(date)) {
        for (const auto& line : run) report(*line.record, line.text, *error);
        continue;
      }
    }
    // After a failed write the file may end in a cut line: the first line written after it starts
    // on a line of its own.
    const std::size_t lead = line_cut_ ? 1 : 0;
    if (lead != 0) text.insert(text.begin(), '\n');
    const std::size_t written = detail::write_all(fd_, text);
    if (written == text.size()) {
      line_cut_ = false;
      continue;
    }
    const int error = errno;
    // Closed and its date forgotten: the next record reopens the file rather than appending to a
    // descriptor that failed.
    ::close(fd_);
    fd_ = -1;
    current_date_.reset();
    line_cut_ = true;
    // Every line not written in full is reported.
    std::size_t line_end = lead;
    for (const auto& line : run) {
      line_end += line.text.size() + 1;
      if (line_end > written) report(*line.record, line.text, errno_text(error));
    }
  }
}

}  // namespace kavro::log

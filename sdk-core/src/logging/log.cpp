#include "logging/log.h"

#include <utility>

namespace kavro::log {
namespace {

// Never destroyed: threads that outlive main (a connection's I/O thread of an SDK object the
// interpreter never freed) may still log while the process runs its exit handlers.
struct SinkState {
  std::mutex mutex;
  std::shared_ptr<Sink> sink;
  bool logger_installed = false;
};
SinkState& state() {
  static SinkState* const s = new SinkState;
  return *s;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

void set_sink(std::shared_ptr<Sink> sink, Level max_level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
  detail::g_max_level.store(s.sink ? static_cast<std::uint8_t>(max_level) : 0, std::memory_order_relaxed);
}

bool install_logger(std::shared_ptr<Sink> sink, Level max_level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.logger_installed) return false;
  s.logger_installed = true;
  s.sink = std::move(sink);
  detail::g_max_level.store(s.sink ? static_cast<std::uint8_t>(max_level) : 0, std::memory_order_relaxed);
  return true;
}

namespace detail {
void emit(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  if (sink && enabled(level)) sink->write(Record{level, target, message});
}
}  // namespace detail

void CaptureSink::write(const Record& record) {
  std::lock_guard lock(mutex_);
  lines_.push_back(Line{record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CaptureSink::Line> CaptureSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CaptureSink::contains(std::string_view needle, std::string_view target) const {
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    if ((target.empty() || line.target == target) && line.message.find(needle) != std::string::npos)
      return true;
  }
  return false;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  previous_ = std::exchange(s.sink, sink_);
  previous_level_ = static_cast<Level>(detail::g_max_level.exchange(static_cast<std::uint8_t>(Level::Trace)));
}
ScopedCapture::~ScopedCapture() {
  set_sink(std::move(previous_), previous_level_);
}

}  // namespace kavro::log

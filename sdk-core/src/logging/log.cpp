#include "logging/log.h"

namespace kavro::log {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<Sink> g_sink;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

void set_sink(std::shared_ptr<Sink> sink, Level max_level) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
  detail::g_max_level.store(g_sink ? static_cast<std::uint8_t>(max_level) : 0, std::memory_order_relaxed);
}

namespace detail {
void emit(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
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
    if ((target.empty() || line.target == target) && line.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { set_sink(sink_, Level::Trace); }
ScopedCapture::~ScopedCapture() { set_sink(nullptr, Level::Off); }

}  // namespace kavro::log

#include "logging/log.h"

#include <cassert>
#include <utility>

#include "util/core_lock.h"
#include "util/process_exit.h"
#include "util/process_fork.h"

namespace kavro::log {
namespace {

// Never destroyed: threads that outlive main (a connection's I/O thread of an SDK object the
// interpreter never freed) may still log while the process runs its exit handlers.
struct SinkState {
  util::CoreMutex mutex;
  std::shared_ptr<Sink> sink;
  bool logger_installed = false;
  std::shared_ptr<Sink> logger;  // the installed one, also while a test capture stands in for it
};
SinkState& state() {
  static SinkState* const s = new SinkState;
  return *s;
}

// Every record takes the mutex: it is held across fork(), so that a child gets it free whatever the
// parent's other threads were logging. The sink stays the child's.
void keep_sink_in_child() {}
[[maybe_unused]] const bool g_log_sink_fork_step =
    (util::hold_across_forks(util::ForkStep::LogSink, util::list_fork_hooks<&state, &keep_sink_in_child>()),
     true);

std::shared_ptr<Sink> current_sink() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.sink;
}

std::shared_ptr<Sink> installed_logger() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.logger;
}

// The logger writes on its own thread; what it holds when the process exits is written first, and
// records of threads that still run after that are written by those threads themselves. A step of
// the library's exit (util/process_exit.h).
void write_logger_in_place() {
  if (auto logger = installed_logger()) logger->write_in_place();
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
  s.logger = sink;
  s.sink = std::move(sink);
  detail::g_max_level.store(s.sink ? static_cast<std::uint8_t>(max_level) : 0, std::memory_order_relaxed);
  util::set_exit_step(util::ExitStep::LogWriter, &write_logger_in_place);
  util::register_exit_handler();
  return true;
}

void flush() {
  if (auto sink = current_sink()) sink->flush();
}

void resume_logger_in_child() {
  if (auto logger = installed_logger()) logger->resume_in_child();
}

namespace detail {
void emit(Level level, std::string_view target, std::string_view message) {
  // A fork waits for its sections with the log's locks held (util/process_fork.h).
  assert(!util::ForkSection::inside() && "a fork section does not log");
  const std::shared_ptr<Sink> sink = current_sink();
  if (!sink || !enabled(level)) return;
  try {
    sink->write(Record{level, target, message});
  } catch (const std::exception&) {
    sink->dropped();
  }
}

void note_dropped() noexcept {
  if (const std::shared_ptr<Sink> sink = current_sink()) sink->dropped();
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

#pragma once
// The log facade. A record has a level, a target (a module path such as
// "sdk_core::kavro::ws_connector", or "client" / "notify") and a message. Nothing is logged until a
// sink is installed; the macros test the level before they format anything, so a dropped line
// costs one relaxed atomic load.
//
// Thread-safety: every function may be called from any thread. The sink is called without any
// lock of ours held; a sink must be safe to call concurrently.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/core_lock.h"

namespace kavro::log {

// Ordered like the usual facades: a sink accepting Info accepts Error, Warn and Info.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  // Returns once every record written before the call is in its files, or once a stalled disk
  // has taken nothing for a while. A sink that writes in place has nothing to do.
  virtual void flush() {}
  // Writes what is queued (as far as a stalled disk lets it) and, from then on, every record on
  // the thread that logs it. Run at process exit, so that records of threads still running then
  // are kept too.
  virtual void write_in_place() {}
  // In the child of a fork(), whose writer thread was the parent's: writes on a thread of the child's
  // own again (a sink that writes in place has nothing to do).
  virtual void resume_in_child() {}
  // A record that could not be made or handed over (no memory for it) is lost: a sink that reports
  // its losses counts it. Allocates nothing.
  virtual void dropped() noexcept {}
};

// Installs the process-wide sink with the most verbose level it accepts, replacing any earlier
// one. Passing nullptr (or Level::Off) turns logging off again. For tests; the library installs
// its logger with install_logger.
void set_sink(std::shared_ptr<Sink> sink, Level max_level);

// Installs the process's logger: only the first call succeeds (false afterwards, with nothing
// changed), and the logger stays for the rest of the process. At a normal exit (std::exit, the
// end of main, a clean interpreter exit) its queued records are written before the process ends
// (a step of the library's exit, util/process_exit.h).
bool install_logger(std::shared_ptr<Sink> sink, Level max_level);

// Waits until every record logged so far is in its files (Sink::flush of the current sink; it
// gives up on a stalled disk).
void flush();

// In the child of a fork(): the installed logger writes on a thread of the child's own again
// (Sink::resume_in_child); until then the child's records are written in place.
void resume_logger_in_child();

namespace detail {
inline std::atomic<std::uint8_t> g_max_level{0};
// Hands the record to the sink; a record that the sink cannot take (no memory) is counted as dropped.
void emit(Level level, std::string_view target, std::string_view message);
// Counts a record lost before it reached the sink (Sink::dropped).
void note_dropped() noexcept;
}  // namespace detail

inline bool enabled(Level level) {
  return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Logging never fails its caller: a record that cannot be formatted or handed over for want of
// memory is lost and counted (the log's warning "log records dropped: N"), so a log line is safe
// on any path, a thread's last resort included. (Arguments that the caller builds are the caller's.)
template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  try {
    // Formatted on the stack: a line of usual length costs no allocation before the sink copies it.
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    detail::emit(level, target, std::string_view(text.data(), text.size()));
  } catch (const std::exception&) {
    detail::note_dropped();
  }
}

inline void write_text(Level level, std::string_view target, std::string_view message) {
  detail::emit(level, target, message);
}

// Collects records in memory; tests install it with ScopedCapture.
class CaptureSink final : public Sink {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  void write(const Record& record) override;
  std::vector<Line> lines() const;
  // True when some record's message contains `needle` (and, when given, has that target).
  bool contains(std::string_view needle, std::string_view target = {}) const;
  void clear();

 private:
  mutable util::CoreMutex mutex_;
  std::vector<Line> lines_;
};

// Installs a CaptureSink at Trace for its lifetime and puts the earlier sink back afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<Sink> previous_;
  Level previous_level_;
};

}  // namespace kavro::log

#define KAVRO_LOG(level, target, ...)                  \
  do {                                                 \
    if (::kavro::log::enabled(level)) {                \
      ::kavro::log::write(level, target, __VA_ARGS__); \
    }                                                  \
  } while (0)

#define KLOG_ERROR(target, ...) KAVRO_LOG(::kavro::log::Level::Error, target, __VA_ARGS__)
#define KLOG_WARN(target, ...) KAVRO_LOG(::kavro::log::Level::Warn, target, __VA_ARGS__)
#define KLOG_INFO(target, ...) KAVRO_LOG(::kavro::log::Level::Info, target, __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KAVRO_LOG(::kavro::log::Level::Debug, target, __VA_ARGS__)
#define KLOG_TRACE(target, ...) KAVRO_LOG(::kavro::log::Level::Trace, target, __VA_ARGS__)

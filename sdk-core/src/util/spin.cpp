#include "util/spin.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "util/file.h"
#include "util/process_fork.h"

namespace kavro::util {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::chrono::nanoseconds kLookAgainAfter = std::chrono::seconds(1);
// Wake-ups slower than this on average make watches worth their CPU time.
constexpr std::chrono::nanoseconds kSlowWake = std::chrono::microseconds(20);
// One sample moves the average by at most this much: a thread that was preempted for a while
// says little about wake-ups.
constexpr std::chrono::nanoseconds kLongestWakeSample = std::chrono::microseconds(200);
// How old the last wake-up sample may grow before a winning watcher sleeps at once to take another.
constexpr std::chrono::nanoseconds kWakeSampleAge = std::chrono::milliseconds(250);

std::int64_t now_ns() {
  return Clock::now().time_since_epoch().count();
}

// The running average of recent wake-ups (a quarter of each new sample), and when the last sample
// came (steady_clock ns; 0: none yet).
RunningAverage g_wake{2};
std::atomic<std::int64_t> g_wake_sampled_ns{0};
// Set while a caller holds the WatchTurn.
std::atomic<bool> g_turn_taken{false};
// The process's cgroup CPU limit (0: none) and when it was last looked up (steady_clock ns; 0: never).
std::atomic<unsigned> g_cgroup_limit{0};
std::atomic<std::int64_t> g_cgroup_read_ns{0};
// set_spin_allowed_for_testing: -1 the machine's own answer, 0 shut, 1 open.
std::atomic<int> g_forced{-1};

// The child of a fork() has one thread: a watch turn that another thread held, a wake-up average
// and limits of the parent's say nothing about it.
void reset_in_child() {
  g_wake.reset();
  g_wake_sampled_ns.store(0, std::memory_order_relaxed);
  g_turn_taken.store(false, std::memory_order_relaxed);
  g_cgroup_read_ns.store(0, std::memory_order_relaxed);
}
[[maybe_unused]] const bool g_spin_fork_step =
    (hold_across_forks(ForkStep::Spin, {.child = &reset_in_child}), true);

// KAVRO_BUSY_WAIT=off (or 0) in the process's environment when it is first looked at: nothing
// watches.
bool switched_off() {
  static const bool off = [] {
    const char* value = std::getenv("KAVRO_BUSY_WAIT");
    return value != nullptr && (std::string_view(value) == "off" || std::string_view(value) == "0");
  }();
  return off;
}

std::optional<std::int64_t> read_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text of a small system file; empty when it cannot be read. Through read_small_file, which
// opens close-on-exec (a stream of the standard library opens without the flag).
std::string read_file(const fs::path& path) {
  auto text = read_small_file(path.string());
  return text ? std::move(*text) : std::string();
}

// The whole CPUs one directory's quota and period grant (at least 1); nullopt: no limit there.
// cgroup v2 keeps both in cpu.max ("max 100000" or "<quota> <period>"), v1 in two files.
std::optional<std::int64_t> cpus_of(std::string_view quota, std::string_view period) {
  const auto q = read_integer(quota);
  const auto p = read_integer(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return std::max<std::int64_t>(*q / *p, 1);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::optional<std::int64_t> v2_cpus_at(const fs::path& dir) {
  const std::string max = read_file(dir / "cpu.max");
  const std::string_view text = trim(max);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return cpus_of(text.substr(0, space), trim(text.substr(space + 1)));
}

std::optional<std::int64_t> v1_cpus_at(const fs::path& dir) {
  return cpus_of(trim(read_file(dir / "cpu.cfs_quota_us")), trim(read_file(dir / "cpu.cfs_period_us")));
}

// The tightest limit of `base`/`relative` and each of its parents up to `base`.
template <typename LimitAt>
unsigned tightest_up_to(const fs::path& base, std::string_view relative, LimitAt&& limit_at) {
  std::optional<std::int64_t> tightest;
  // A path outside the mount's view (a cgroup namespace shows such with "..") leaves the root only.
  const fs::path below = fs::path(relative).relative_path().lexically_normal();
  const bool inside = !below.empty() && below != "." && *below.begin() != "..";
  fs::path dir = inside ? base / below : base;
  for (;;) {
    if (const auto cpus = limit_at(dir); cpus && (!tightest || *cpus < *tightest)) tightest = cpus;
    if (dir == base || !dir.has_relative_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return tightest ? static_cast<unsigned>(std::min<std::int64_t>(*tightest, 1 << 20)) : 0u;
}

// The limit of the running process, 0 when none or unreadable.
unsigned process_cgroup_limit() {
  try {
    return cgroup_cpu_limit(read_file("/proc/self/cgroup"), "/sys/fs/cgroup");
  } catch (...) {
    return 0;  // an unreadable limit: none
  }
}

// The process's cgroup limit, looked up again at most once a second (by one thread; the others go
// on with the value before).
unsigned cgroup_limit() {
  const std::int64_t now = now_ns();
  std::int64_t read_at = g_cgroup_read_ns.load(std::memory_order_relaxed);
  if ((read_at == 0 || now - read_at >= kLookAgainAfter.count()) &&
      g_cgroup_read_ns.compare_exchange_strong(read_at, now, std::memory_order_relaxed)) {
    g_cgroup_limit.store(process_cgroup_limit(), std::memory_order_relaxed);
  }
  return g_cgroup_limit.load(std::memory_order_relaxed);
}

}  // namespace

bool WatchBet::should_watch() {
  if (winning()) return true;
  if (skipped_.fetch_add(1, std::memory_order_relaxed) + 1 < kRetryEvery) return false;
  skipped_.store(0, std::memory_order_relaxed);
  return true;
}

void WatchBet::record(bool hit) {
  (hit ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
  move_score(hit);
}

void WatchBet::move_score(bool hit) {
  const int score = score_.load(std::memory_order_relaxed);
  score_.store(hit ? std::min(score + 1, kBestScore) : std::max(score - 1, 0), std::memory_order_relaxed);
}

unsigned cgroup_cpu_limit(std::string_view self_cgroup, std::string_view mount) {
  // Lines "<hierarchy>:<controllers>:<path>": v2's is "0::<path>"; a v1 line whose controllers
  // include cpu says where the CPU limit is kept, also on a host that mounts both.
  std::optional<std::string_view> v1_path, v2_path;
  while (!self_cgroup.empty()) {
    const auto end = self_cgroup.find('\n');
    const std::string_view line = self_cgroup.substr(0, end);
    self_cgroup.remove_prefix(end == std::string_view::npos ? self_cgroup.size() : end + 1);
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) v2_path = path;
    for (std::string_view rest = controllers; !rest.empty();) {
      const auto comma = rest.find(',');
      if (rest.substr(0, comma) == "cpu") v1_path = path;
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  const fs::path root(mount);
  if (v1_path) {
    for (const char* name : {"cpu", "cpu,cpuacct", "cpuacct,cpu"}) {
      std::error_code ec;
      if (fs::is_directory(root / name, ec)) return tightest_up_to(root / name, *v1_path, v1_cpus_at);
    }
    return 0;
  }
  if (v2_path) return tightest_up_to(root, *v2_path, v2_cpus_at);
  return 0;
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
  if (const unsigned limit = cgroup_limit(); limit != 0 && limit < cpus) cpus = limit;
  return cpus;
}

bool spin_allowed() {
  if (const int forced = g_forced.load(std::memory_order_relaxed); forced >= 0) return forced == 1;
  if (switched_off() || g_wake.value() < kSlowWake.count()) return false;
  // The affinity is the calling thread's own: each thread keeps its answer for a second, and looks
  // again in the child of a fork (its CPUs and limits may be others).
  thread_local std::int64_t looked_at_ns = 0;
  thread_local std::optional<std::uint32_t> looked_in_process;
  thread_local bool several_cpus = false;
  const std::int64_t now = now_ns();
  const std::uint32_t process = process_generation();
  if (looked_in_process != process || now - looked_at_ns >= kLookAgainAfter.count()) {
    several_cpus = usable_cpus() >= 2;
    looked_at_ns = now;
    looked_in_process = process;
  }
  return several_cpus;
}

void record_wake(std::chrono::nanoseconds latency) {
  g_wake.add(std::min(latency, kLongestWakeSample).count());
  g_wake_sampled_ns.store(now_ns(), std::memory_order_relaxed);
}

std::chrono::nanoseconds wake_average() {
  return std::chrono::nanoseconds(g_wake.value());
}

bool wake_sample_due() {
  if (g_forced.load(std::memory_order_relaxed) >= 0) return false;
  const std::int64_t sampled = g_wake_sampled_ns.load(std::memory_order_relaxed);
  return sampled == 0 || now_ns() - sampled >= kWakeSampleAge.count();
}

WatchTurn::WatchTurn()
    : taken_(!g_turn_taken.load(std::memory_order_relaxed) &&
             !g_turn_taken.exchange(true, std::memory_order_acquire)) {}

WatchTurn::~WatchTurn() {
  if (taken_) g_turn_taken.store(false, std::memory_order_release);
}

void set_spin_allowed_for_testing(std::optional<bool> allowed) {
  g_forced.store(allowed ? int{*allowed} : -1, std::memory_order_relaxed);
}

}  // namespace kavro::util

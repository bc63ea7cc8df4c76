#include "util/spin.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kavro::util {

namespace {

constexpr auto kLookAgainAfter = std::chrono::seconds(1);
// Wake-ups slower than this on average make busy waits worth their CPU time.
constexpr std::chrono::nanoseconds kSlowWake = std::chrono::microseconds(20);
// One sample moves the average by at most this much: a thread that was preempted for a while
// says little about wake-ups.
constexpr std::chrono::nanoseconds kLongestWakeSample = std::chrono::microseconds(200);
// The running average of recent wake-ups (a quarter of each new sample); 0 before the first.
std::atomic<std::int64_t> g_wake_ns{0};

// The CPUs a cgroup CPU limit grants (quota over period, rounded up); 0 when there is no limit.
// cgroup v2's cpu.max ("max 100000" or "<quota> <period>"), else v1's quota and period files.
unsigned cgroup_cpu_limit() {
  std::int64_t quota = -1, period = 0;
  if (std::ifstream max("/sys/fs/cgroup/cpu.max"); max) {
    std::string first;
    max >> first >> period;
    if (first != "max") quota = std::stoll(first);
  } else {
    std::ifstream quota_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::ifstream period_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota_file && period_file) quota_file >> quota, period_file >> period;
  }
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>((quota + period - 1) / period);
}

unsigned process_cgroup_limit() {
  static const unsigned limit = [] {
    try {
      return cgroup_cpu_limit();
    } catch (...) {
      return 0u;  // an unreadable limit: none
    }
  }();
  return limit;
}

}  // namespace

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
  if (const unsigned limit = process_cgroup_limit(); limit != 0 && limit < cpus) cpus = limit;
  return cpus;
}

// KAVRO_BUSY_WAIT=off (or 0) in the process's environment when it first asks: nothing busy-waits.
bool switched_off() {
  static const bool off = [] {
    const char* value = std::getenv("KAVRO_BUSY_WAIT");
    return value != nullptr && (std::string_view(value) == "off" || std::string_view(value) == "0");
  }();
  return off;
}

bool spin_allowed() {
  if (switched_off() || g_wake_ns.load(std::memory_order_relaxed) < kSlowWake.count()) return false;
  thread_local std::chrono::steady_clock::time_point looked_at{};
  thread_local bool several_cpus = false;
  const auto now = std::chrono::steady_clock::now();
  if (looked_at == std::chrono::steady_clock::time_point{} || now - looked_at >= kLookAgainAfter) {
    several_cpus = usable_cpus() >= 2;
    looked_at = now;
  }
  return several_cpus;
}

void record_wake(std::chrono::nanoseconds latency) {
  const std::int64_t sample = std::min(latency, kLongestWakeSample).count();
  // Threads that record at once may lose a sample; the average does not need them all.
  const std::int64_t average = g_wake_ns.load(std::memory_order_relaxed);
  g_wake_ns.store(average + (sample - average) / 4, std::memory_order_relaxed);
}

}  // namespace kavro::util

// The gate and the records that decide whether a thread busy-waits (util/spin.h).
#include "util/spin.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

namespace util = kavro::util;

// Busy waits happen only while wake-ups have lately been slow, and never on a thread that may run on
// one CPU only: there it would keep the thread it waits for off that CPU.
TEST(Spin, OnlyWhileWakeUpsAreSlowAndNotOnAThreadBoundToOneCpu) {
  auto record = [](std::chrono::nanoseconds wake) {
    for (int i = 0; i < 40; ++i) util::record_wake(wake);
  };
  auto allowed_on_one_cpu = [] {
    cpu_set_t all;
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    bool allowed = true;
    std::jthread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
      allowed = util::spin_allowed();
    }).join();
    return allowed;
  };
  const bool several_cpus = util::usable_cpus() >= 2;

  record(60us);
  EXPECT_EQ(util::spin_allowed(), several_cpus);
  EXPECT_FALSE(allowed_on_one_cpu());
  record(200ms);  // a preempted thread counts as a slow wake-up, no slower than others
  EXPECT_EQ(util::spin_allowed(), several_cpus);
  record(3us);
  EXPECT_FALSE(util::spin_allowed());
}

// Which waits a record lets watch, when each watch would end as the pattern says (h: what it
// waited for came inside the window, m: it did not), the pattern repeated over 200 waits.
TEST(Spin, AWatchStaysOnWhileItWinsAndIsRetriedRarelyOnceItLoses) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<int> watched;  // the waits that watched; empty: every one
  };
  auto range = [](int from, int to) {
    std::vector<int> waits;
    for (int i = from; i <= to; ++i) waits.push_back(i);
    return waits;
  };
  auto join = [](std::vector<int> waits, const std::vector<int>& more) {
    waits.insert(waits.end(), more.begin(), more.end());
    return waits;
  };
  const Case cases[] = {
      {"every watch wins", "h", {}},
      {"hits and misses in turn keep it on", "hm", {}},
      {"a kind that never wins: two watches, then one wait in 64", "m", {0, 1, 65, 129, 193}},
      {"a run of hits leaves four misses to spare", std::string(10, 'h') + std::string(190, 'm'),
       join(range(0, 13), {77, 141})},
      {"a retry that wins turns it on again", "mm" + std::string(198, 'h'), join({0, 1}, range(65, 199))},
      {"more misses than hits turn it off", "mmh", {0, 1, 65, 66, 130, 194, 195}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::WatchBet bet;
    std::vector<int> watched;
    for (int wait = 0; wait < 200; ++wait) {
      if (!bet.should_watch()) continue;
      watched.push_back(wait);
      bet.record(c.pattern[wait % c.pattern.size()] == 'h');
    }
    EXPECT_EQ(watched, c.watched.empty() ? range(0, 199) : c.watched);
    EXPECT_EQ(bet.hits() + bet.misses(), watched.size());
  }
}

// A child forked while another thread watched for its reply has that thread no more: its gate
// starts clean, with the watch turn free and no wake-up of the parent's taken for its own.
TEST(Spin, AForkedChildStartsWithACleanGate) {
  for (int i = 0; i < 40; ++i) util::record_wake(60us);
  std::barrier sync(2);
  std::jthread watcher([&] {
    const util::WatchTurn turn;
    EXPECT_TRUE(turn);
    sync.arrive_and_wait();  // holds the turn
    sync.arrive_and_wait();  // until the fork is done
  });
  sync.arrive_and_wait();
  EXPECT_FALSE(util::WatchTurn()) << "a second caller watched at the same time";
  const pid_t child = fork();
  if (child == 0) {
    const util::WatchTurn turn;
    const int clean = (turn ? 1 : 0) | (util::wake_average() == 0ns ? 2 : 0) |
                      (util::wake_sample_due() ? 4 : 0) | (util::spin_allowed() ? 0 : 8);
    _exit(clean);
  }
  sync.arrive_and_wait();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1 | 2 | 4 | 8);
  EXPECT_EQ(util::wake_average(), 60us) << "the parent's own gate stays as it was";
}

// The CPU limits of the process's cgroup and of each of its parents count, the tightest rounded
// down: a 1.5-CPU quota leaves one CPU, on which nothing may watch.
TEST(Spin, CgroupLimitsOfTheProcessAndItsParentsCountRoundedDown) {
  struct Case {
    const char* name;
    const char* self_cgroup;                                 // /proc/self/cgroup
    std::vector<std::pair<const char*, const char*>> files;  // below the mount point: path, content
    unsigned cpus;
  };
  const Case cases[] = {
      {"no limit anywhere", "0::/a/b\n", {{"a/cpu.max", "max 100000\n"}, {"a/b/cpu.max", "max 100000\n"}}, 0},
      {"its own, rounded down",
       "0::/a/b\n",
       {{"a/cpu.max", "max 100000\n"}, {"a/b/cpu.max", "150000 100000\n"}},
       1},
      {"a parent's (a systemd CPUQuota= on the slice)",
       "0::/user.slice/run.scope\n",
       {{"user.slice/cpu.max", "250000 100000\n"}, {"user.slice/run.scope/cpu.max", "max 100000\n"}},
       2},
      {"the tightest of several",
       "0::/a/b/c\n",
       {{"a/cpu.max", "800000 100000\n"},
        {"a/b/cpu.max", "200000 50000\n"},
        {"a/b/c/cpu.max", "max 100000\n"}},
       4},
      {"below one CPU counts as one", "0::/a\n", {{"a/cpu.max", "50000 100000\n"}}, 1},
      {"a container's own namespace: its cgroup is the mount's root",
       "0::/\n",
       {{"cpu.max", "300000 100000\n"}},
       3},
      {"a container without its own namespace: a path the mount does not show",
       "0::/docker/0123abcd\n",
       {{"cpu.max", "200000 100000\n"}},
       2},
      {"cgroup v1: the cpu controller's hierarchy and its parents",
       "12:memory:/x\n4:cpu,cpuacct:/x/y\n0::/\n",
       {{"cpu,cpuacct/x/cpu.cfs_quota_us", "300000\n"},
        {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"},
        {"cpu,cpuacct/x/y/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/x/y/cpu.cfs_period_us", "100000\n"},
        {"cpu.max", "100000 100000\n"}},
       3},
      {"cgroup v1 without a cpu hierarchy mounted",
       "4:cpu,cpuacct:/x\n",
       {{"x/cpu.max", "100000 100000\n"}},
       0},
      {"unreadable text", "0::/a\n", {{"a/cpu.max", "lots 100000\n"}}, 0},
  };
  const auto root = std::filesystem::path(::testing::TempDir()) / ("cgroup_" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& [path, content] : c.files) {
      std::filesystem::create_directories((root / path).parent_path());
      std::ofstream(root / path) << content;
    }
    EXPECT_EQ(util::cgroup_cpu_limit(c.self_cgroup, root.string()), c.cpus);
  }
  std::filesystem::remove_all(root);
}

}  // namespace

// Interruptible waits: how a wait is cut into slices, when the caller's check runs, and that a
// stopped check ends every later wait of its thread at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "in_child.h"
#include "util/interrupt.h"

namespace kavro::util {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Says stop at its `stop_at`-th run (0: never); counts its runs.
class CountingCheck final : public InterruptCheck {
 public:
  explicit CountingCheck(int stop_at) : stop_at_(stop_at) {}
  int runs = 0;

 private:
  bool run() override { return ++runs == stop_at_; }
  const int stop_at_;
};

// A wait that records the slices asked of it and sleeps through each (nothing ever comes), or
// reports what it waits for as come at the `done_at`-th slice.
struct RecordingWait {
  int done_at = 0;
  std::vector<nanoseconds> slices;
  bool operator()(nanoseconds slice) {
    slices.push_back(slice);
    if (static_cast<int>(slices.size()) == done_at) return true;
    std::this_thread::sleep_for(slice);
    return false;
  }
};

TEST(InterruptibleWait, SlicesAndChecks) {
  struct Case {
    const char* name;
    bool installed;
    int stop_at;  // the check's run that says stop
    int done_at;  // the slice whose wait succeeds
    nanoseconds timeout;
    WaitEnd end;
    std::size_t slices;
    int runs;
  };
  const Case cases[] = {
      // Without a check the wait is one wait of the whole time, however long.
      {"no check, times out", false, 0, 0, 250ms, WaitEnd::TimedOut, 1, 0},
      {"no check, done", false, 0, 1, 10s, WaitEnd::Done, 1, 0},
      // With one, slices of at most 100 ms and a check between them (none after the last).
      {"times out", true, 0, 0, 250ms, WaitEnd::TimedOut, 3, 2},
      {"done in the second slice", true, 0, 2, 10s, WaitEnd::Done, 2, 1},
      {"stopped by the second check", true, 2, 0, 10s, WaitEnd::Interrupted, 2, 2},
      {"a short wait is one slice and no check", true, 1, 0, 30ms, WaitEnd::TimedOut, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingCheck check(c.stop_at);
    std::optional<InterruptScope> scope;
    if (c.installed) scope.emplace(check);
    RecordingWait wait{c.done_at, {}};
    EXPECT_EQ(wait_interruptibly(c.timeout, wait), c.end);
    EXPECT_EQ(wait.slices.size(), c.slices);
    EXPECT_EQ(check.runs, c.runs);
    if (c.installed) {
      for (const nanoseconds slice : wait.slices) EXPECT_LE(slice, kInterruptSlice);
    } else {
      EXPECT_EQ(wait.slices.front(), c.timeout);
    }
  }
}

// Once stopped, every later wait of the thread ends at once without waiting or checking again, a
// sleep included; the scope's end restores the check it replaced, and other threads never see it.
TEST(InterruptibleWait, AStoppedCheckEndsEveryLaterWaitOfItsThreadOnly) {
  CountingCheck outer(0);
  InterruptScope outer_scope(outer);
  {
    CountingCheck check(1);
    InterruptScope scope(check);
    RecordingWait first{0, {}};
    EXPECT_EQ(wait_interruptibly(10s, first), WaitEnd::Interrupted);
    EXPECT_TRUE(interrupted());
    RecordingWait later{0, {}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_interruptibly(10s, later), WaitEnd::Interrupted);
    EXPECT_EQ(sleep_interruptibly(10s), WaitEnd::Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(later.slices.empty());
    EXPECT_EQ(check.runs, 1);
    std::thread([] {
      EXPECT_EQ(current_interrupt_check(), nullptr);
      EXPECT_FALSE(interrupted());
    }).join();
  }
  EXPECT_EQ(current_interrupt_check(), &outer);
  EXPECT_FALSE(interrupted());
  EXPECT_EQ(sleep_interruptibly(1ms), WaitEnd::TimedOut);
}

// A wait on a condition variable runs the check with its mutex released, so that the thread that
// makes the condition true never waits for a check that takes its time; the mutex is held again
// when the wait returns.
TEST(InterruptibleWait, AConditionWaitRunsTheCheckWithItsMutexReleased) {
  CoreMutex mutex;
  CoreCondition condition;
  bool done = false;
  std::optional<bool> taken_meanwhile;
  class TakesTheMutex final : public InterruptCheck {
   public:
    explicit TakesTheMutex(std::function<void()> body) : body_(std::move(body)) {}

   private:
    bool run() override {
      body_();
      return false;
    }
    std::function<void()> body_;
  } check([&] {
    if (taken_meanwhile) return;
    auto other = std::async(std::launch::async, [&] {
      std::lock_guard lock(mutex);
      done = true;
    });
    taken_meanwhile = other.wait_for(2s) == std::future_status::ready;
  });
  InterruptScope scope(check);
  std::unique_lock lock(mutex);
  EXPECT_EQ(wait_interruptibly(condition, lock, 10s, [&] { return done; }), WaitEnd::Done);
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_EQ(taken_meanwhile, std::optional(true));
}

// Forks at its first run, as a signal handler that calls fork() does, after `before` (what the
// child is to inherit); never says stop.
class ForkingCheck final : public InterruptCheck {
 public:
  explicit ForkingCheck(std::function<void()> before = {}) : before_(std::move(before)) {}
  pid_t pid = -1;  // what fork() returned, once it has forked: 0 in the child

 private:
  bool run() override {
    if (pid < 0) {
      if (before_) before_();
      pid = ::fork();
    }
    return false;
  }
  std::function<void()> before_;
};

// In the parent: the child `pid` ends with status 0 (its checks passed) within 5 s.
void expect_child_passes(pid_t pid) {
  ASSERT_GT(pid, 0);
  int status = 0;
  const bool ended = kavro::testing::ended_within(pid, 5s, status);
  if (!ended) {
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << (ended ? "a check failed" : "hung");
}

// In the child of a fork that its check made, a condition wait ends at once with Forked and does not
// take its mutex again, which a thread of the parent's holds for good there: its lock owns nothing.
// So does every later wait of the thread, of every form, without waiting, trying a mutex or running
// `wait_for`. The parent's wait goes on as if nothing had happened.
TEST(InterruptibleWait, AForkInTheCheckEndsEveryWaitOfTheChildAtOnceTakingNoMutex) {
  std::mutex mutex;
  std::timed_mutex timed;
  std::condition_variable condition;
  bool done = false;
  std::atomic<bool> taken{false};
  std::thread holder;
  // At the fork another thread holds both mutexes, as the parent's threads may.
  ForkingCheck check([&] {
    holder = std::thread([&] {
      const std::lock_guard lock(mutex);
      const std::lock_guard timed_lock(timed);
      taken = true;
      std::this_thread::sleep_for(200ms);
      done = true;
    });
    while (!taken) std::this_thread::sleep_for(1ms);
  });
  WaitEnd end;
  bool owns;
  {
    const InterruptScope scope(check);
    std::unique_lock lock(mutex);
    end = wait_interruptibly(condition, lock, 10s, [&] { return done; });
    owns = lock.owns_lock();
    if (check.pid == 0) {
      const auto start = std::chrono::steady_clock::now();
      CHILD_CHECK(end == WaitEnd::Forked && !owns);
      CHILD_CHECK(waits_ended() == std::optional(WaitEnd::Forked));
      CHILD_CHECK(sleep_interruptibly(10s) == WaitEnd::Forked);
      bool waited = false;
      CHILD_CHECK(wait_interruptibly(10s, [&](nanoseconds) { return waited = true; }) == WaitEnd::Forked);
      CHILD_CHECK(!waited);
      std::unique_lock held_by_the_parent(timed, std::defer_lock);
      CHILD_CHECK(lock_interruptibly(held_by_the_parent) == WaitEnd::Forked &&
                  !held_by_the_parent.owns_lock());
      std::mutex free;
      std::unique_lock free_lock(free);
      CHILD_CHECK(wait_interruptibly(condition, free_lock, 10s, [] { return false; }) == WaitEnd::Forked &&
                  !free_lock.owns_lock());
      CHILD_CHECK(std::chrono::steady_clock::now() - start < 1s);
      std::_Exit(0);
    }
  }
  holder.join();
  EXPECT_EQ(end, WaitEnd::Done);
  EXPECT_TRUE(owns);
  expect_child_passes(check.pid);
}

// A wait inside the slice of another (a connect's name lookup runs in the connect's event loop) whose
// check forks: in the child the outer wait ends Forked too, although its slice says done, for what
// the slice did is the parent's. In the parent both go on.
TEST(InterruptibleWait, AWaitInWhoseSliceANestedWaitForkedEndsForked) {
  ForkingCheck check;
  const InterruptScope scope(check);
  WaitEnd inner = WaitEnd::Done;
  const WaitEnd outer = wait_interruptibly(10s, [&](nanoseconds) {
    inner = sleep_interruptibly(250ms);
    return true;
  });
  if (check.pid == 0) {
    CHILD_CHECK(inner == WaitEnd::Forked && outer == WaitEnd::Forked);
    std::_Exit(0);
  }
  EXPECT_EQ(inner, WaitEnd::TimedOut);
  EXPECT_EQ(outer, WaitEnd::Done);
  expect_child_passes(check.pid);
}

#ifndef NDEBUG
// A wait that would hold a core mutex while the check runs fails at once in the builds with
// assertions on, rather than deadlock one day in a program: here its slice takes one and keeps it.
TEST(InterruptibleWaitDeathTest, ACheckRunWhileItsThreadHoldsACoreMutexIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CountingCheck check(0);
        InterruptScope scope(check);
        CoreMutex mutex;
        std::unique_lock lock(mutex, std::defer_lock);
        (void)wait_interruptibly(250ms, [&](nanoseconds slice) {
          if (!lock.owns_lock()) lock.lock();
          std::this_thread::sleep_for(slice);
          return false;
        });
      },
      "must not run while its thread holds a core mutex");
}

// The same rule holds for a wait that ends before its first check: it would break it as soon as
// what it waits for came a slice later. Each wait below holds a core mutex of its own and ends at
// once; none runs the check, and each fails at its start.
TEST(InterruptibleWaitDeathTest, AWaitStartedWhileItsThreadHoldsACoreMutexIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> wait;
  };
  const Case cases[] = {
      {"a wait that is done in its first slice",
       [] { (void)wait_interruptibly(10s, [](nanoseconds) { return true; }); }},
      {"a sleep shorter than a slice", [] { (void)sleep_interruptibly(1ms); }},
      {"a free timed mutex",
       [] {
         std::timed_mutex free;
         std::unique_lock lock(free, std::defer_lock);
         (void)lock_interruptibly(lock);
       }},
      {"a condition already true, waited on with a second core mutex held",
       [] {
         CoreMutex waited_on;
         CoreCondition condition;
         std::unique_lock lock(waited_on);
         (void)wait_interruptibly(condition, lock, 10s, [] { return true; });
       }},
      {"a condition already true, on a mutex that is no core mutex",
       [] {
         std::mutex plain;
         std::condition_variable condition;
         std::unique_lock lock(plain);
         (void)wait_interruptibly(condition, lock, 10s, [] { return true; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          CountingCheck check(0);
          InterruptScope scope(check);
          CoreMutex mutex;
          std::lock_guard lock(mutex);
          c.wait();
        },
        "must not start while its thread holds a core mutex");
  }
}
#endif

}  // namespace
}  // namespace kavro::util

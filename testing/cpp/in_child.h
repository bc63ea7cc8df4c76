#pragma once
// Cases that run in a process of their own (the library's exit, fork()), and the checks made there:
// a failed check ends that process at once and names itself on stderr, which the failure of the case
// shows.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

namespace kavro::testing {

// The status of a process of its own that a failed check ends, and of one whose body let an
// exception out.
inline constexpr int kCheckFailedStatus = 1;
inline constexpr int kThrewStatus = 3;

// Ends the calling process with `status` after writing "<file>:<line>: check failed: <what>" on
// stderr. Only what a child of fork() may call.
[[noreturn]] inline void fail_in_child(const char* what, const char* file, int line,
                                       int status = kCheckFailedStatus) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%s:%d: check failed: %s\n", file, line, what);
  if (n > 0)
    (void)!::write(STDERR_FILENO, text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
  std::_Exit(status);
}

// Runs `body` and ends the process through fail_in_child (status kThrewStatus, naming the
// exception's type and text) when an exception leaves it. Left to GoogleTest's death-test wrapper,
// such an exception ends a process with status 1 and, for one that is no std::exception, no word.
template <typename Body>
void run_caught(Body&& body, const char* file, int line) {
  try {
    body();
  } catch (const std::exception& error) {
    char what[400];
    std::snprintf(what, sizeof what, "no exception left the child: %s: %s",
                  abi::__cxa_current_exception_type()->name(), error.what());
    fail_in_child(what, file, line, kThrewStatus);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    char what[400];
    std::snprintf(what, sizeof what, "no exception left the child: %s", type != nullptr ? type->name() : "?");
    fail_in_child(what, file, line, kThrewStatus);
  }
}

// Runs `child` in a process of its own: a fresh one (OpenSSL not yet initialised there), not a fork
// of this threaded one. It must end with status 0; what it wrote on stderr shows when it does not.
template <typename Child>
void expect_clean_exit(Child child) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_caught(child, __FILE__, __LINE__), ::testing::ExitedWithCode(0), "");
}

// Whether the child `pid` has ended within `limit` (it is reaped then; `status` is its wait status).
inline bool ended_within(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

// What the samples of a child that has not ended saw (sample_child).
struct RuntimeWaitSamples {
  int taken = 0;
  int runtime_waits = 0;  // a futex wait or a yield made from the sanitizer's runtime
  int elsewhere = 0;      // a system call made from code other than the runtime's
  int other = 0;          // running, or another system call of the runtime (mmap, munmap, ...)
  bool gone = false;      // the child ended, or its /proc entries could not be read
  // The last system call seen, "<number> from <the object of its code>", or where a child stopped
  // outside one was.
  std::string last_call;
};

// Samples the child `pid`, which has not ended, `count` times 5 ms apart: where its one thread is.
inline RuntimeWaitSamples sample_child(pid_t pid, int count = 20) {
  RuntimeWaitSamples samples;
  const auto gone = [&samples] {
    samples.gone = true;
    return samples;
  };
  const std::string proc = "/proc/" + std::to_string(pid);
  for (; samples.taken < count; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    // "<number> <six arguments> <stack pointer> <instruction pointer>", "-1 <sp> <pc>" outside a
    // system call, or "running".
    FILE* file = std::fopen((proc + "/syscall").c_str(), "re");
    if (file == nullptr) return gone();
    char text[256] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!read) return gone();
    ++samples.taken;
    const long number = std::strtol(text, nullptr, 10);
    const char* last = std::strrchr(text, ' ');
    if (std::strncmp(text, "running", 7) == 0 || last == nullptr) {
      ++samples.other;
      continue;
    }
    const unsigned long pc = std::strtoul(last + 1, nullptr, 16);
    file = std::fopen((proc + "/maps").c_str(), "re");
    if (file == nullptr) return gone();
    bool in_runtime = false;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      unsigned long start = 0, end = 0, offset = 0;
      if (std::sscanf(line, "%lx-%lx %*s %lx", &start, &end, &offset) != 3 || pc < start || pc >= end)
        continue;
      in_runtime = std::strstr(line, "libasan") != nullptr || std::strstr(line, "libtsan") != nullptr;
      const char* object = std::strrchr(line, '/');
      samples.last_call =
          (number < 0 ? std::string("outside a system call, in ") : std::to_string(number) + " from ") +
          (object != nullptr ? object + 1 : "?");
      if (!samples.last_call.empty() && samples.last_call.back() == '\n') samples.last_call.pop_back();
      char at[32];
      std::snprintf(at, sizeof at, "+0x%lx", pc - start + offset);
      samples.last_call += at;
      break;
    }
    std::fclose(file);
    if (number < 0) {
      ++samples.other;
    } else if (!in_runtime) {
      ++samples.elsewhere;
    } else if (number == SYS_futex || number == SYS_sched_yield) {
      ++samples.runtime_waits;
    } else {
      ++samples.other;
    }
  }
  return samples;
}

// Whether a child that has not ended, as `samples` (sample_child) found it, waits inside the
// sanitizer's own runtime.
// AddressSanitizer's and ThreadSanitizer's runtimes (as g++ 12 ships them) do not take their
// allocators' locks around fork(): a child that allocates while a thread of the parent held one at
// the fork waits for good, on a futex or yielding in a spin. It waits there with its system call
// made from the runtime's code (libasan, libtsan), where a lock of the library or of the C library
// makes its call from the C library's. So most samples must find such a wait, and none a system
// call made elsewhere: a loop that keeps allocating makes its calls (mmap, munmap) from the runtime
// too, or runs, and is no wait.
inline bool waits_in_sanitizer_runtime(const RuntimeWaitSamples& samples) {
  return kSanitizerAllocator && !samples.gone && samples.elsewhere == 0 &&
         samples.runtime_waits * 2 > samples.taken;
}

// How a forked child ended.
enum class ChildEnd { Clean, Failed, Hung, HeldBySanitizer };

// Waits up to `limit` for the child `pid` and reaps it, killing it when it has not ended: Clean when
// it ended with status 0, Failed with another end, HeldBySanitizer when it has not ended and waits in
// the sanitizer's runtime (waits_in_sanitizer_runtime), Hung otherwise.
inline ChildEnd await_child(pid_t pid, std::chrono::milliseconds limit) {
  // A failed end names its status: the child's own text (a check's, an exception's) may be missing.
  const auto ended = [pid](int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ChildEnd::Clean;
    if (WIFEXITED(status)) {
      std::fprintf(stderr, "forked child %d ended with status %d\n", static_cast<int>(pid),
                   WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      std::fprintf(stderr, "forked child %d ended by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
    }
    return ChildEnd::Failed;
  };
  int status = 0;
  if (ended_within(pid, limit, status)) return ended(status);
  RuntimeWaitSamples samples = sample_child(pid);
  const bool held = waits_in_sanitizer_runtime(samples);
  if (samples.last_call.empty() && ::kill(pid, SIGSTOP) == 0 && ::waitpid(pid, &status, WUNTRACED) == pid &&
      WIFSTOPPED(status)) {
    // Never seen in a system call: it runs (a spin). Stopped, it shows where.
    samples.last_call = sample_child(pid, 1).last_call;
  }
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, &status, 0);
  // It may have ended by itself meanwhile.
  if (WIFEXITED(status)) return ended(status);
  // Said each time, so that a retry that comes again and again shows in the output, and where a
  // hung child was.
  std::fprintf(stderr,
               "forked child %d had not ended after %lld ms%s (of %d samples: %d a futex wait or a yield in "
               "the sanitizer's runtime, %d a system call from other code, %d running or another call; "
               "the last call seen: %s): killed\n",
               static_cast<int>(pid), static_cast<long long>(limit.count()),
               held ? " and waits in the sanitizer's runtime" : "", samples.taken, samples.runtime_waits,
               samples.elsewhere, samples.other,
               samples.last_call.empty() ? "none" : samples.last_call.c_str());
  return held ? ChildEnd::HeldBySanitizer : ChildEnd::Hung;
}

// Forks and runs `child` in the child, which then ends with status 0 (a failed CHILD_CHECK ends it
// with 1, naming the check on the shared stderr; an exception that leaves `child` with kThrewStatus,
// naming the exception). True when the child ended so within `limit`; a
// child that did not is killed. A child that the sanitizer's allocator holds (await_child) is forked
// again, once.
template <typename Child>
bool forked_child_ends(Child child, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (int attempt = 0;; ++attempt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      run_caught(child, __FILE__, __LINE__);
      std::_Exit(0);
    }
    if (pid < 0) return false;
    const ChildEnd end = await_child(pid, limit);
    if (end != ChildEnd::HeldBySanitizer || attempt > 0) return end == ChildEnd::Clean;
  }
}

}  // namespace kavro::testing

// A check inside a process of its own (expect_clean_exit, a forked child).
#define CHILD_CHECK(condition) \
  ((condition) ? (void)0 : ::kavro::testing::fail_in_child(#condition, __FILE__, __LINE__))

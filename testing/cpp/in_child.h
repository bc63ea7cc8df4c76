#pragma once
// Cases that run in a process of their own (the library's exit, fork()), and the checks made there:
// a failed check ends that process at once and names itself on stderr, which the failure of the case
// shows.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace kavro::testing {

// Ends the calling process with status 1 after writing "<file>:<line>: check failed: <what>" on
// stderr. Only what a child of fork() may call.
[[noreturn]] inline void fail_in_child(const char* what, const char* file, int line) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%s:%d: check failed: %s\n", file, line, what);
  if (n > 0)
    (void)!::write(STDERR_FILENO, text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
  std::_Exit(1);
}

// Runs `child` in a process of its own: a fresh one (OpenSSL not yet initialised there), not a fork
// of this threaded one. It must end with status 0; what it wrote on stderr shows when it does not.
template <typename Child>
void expect_clean_exit(Child child) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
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

// Whether the child `pid`, which has not ended, waits inside the sanitizer's own runtime.
// AddressSanitizer's and ThreadSanitizer's runtimes (as g++ 12 ships them) do not take their
// allocators' locks around fork(): a child that allocates while a thread of the parent held one at
// the fork waits for good, on a futex or yielding in a spin. It waits there with its system call
// made from the runtime's code (libasan, libtsan), where a lock of the library or of the C library
// makes its call from the C library's.
inline bool waits_in_sanitizer_runtime(pid_t pid) {
  if (!kSanitizerAllocator) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  bool seen = false;
  for (int sample = 0; sample < 20; ++sample, std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    // "<number> <six arguments> <stack pointer> <instruction pointer>", or "running".
    FILE* file = std::fopen((proc + "/syscall").c_str(), "re");
    if (file == nullptr) return false;
    char text[256] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    if (std::strncmp(text, "running", 7) == 0) continue;
    const char* last = std::strrchr(text, ' ');
    if (last == nullptr) return false;
    const unsigned long pc = std::strtoul(last + 1, nullptr, 16);
    file = std::fopen((proc + "/maps").c_str(), "re");
    if (file == nullptr) return false;
    bool in_runtime = false;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      unsigned long start = 0, end = 0;
      if (std::sscanf(line, "%lx-%lx", &start, &end) != 2 || pc < start || pc >= end) continue;
      in_runtime = std::strstr(line, "libasan") != nullptr || std::strstr(line, "libtsan") != nullptr;
      break;
    }
    std::fclose(file);
    if (!in_runtime) return false;
    seen = true;
  }
  return seen;
}

// How a forked child ended.
enum class ChildEnd { Clean, Failed, Hung, HeldBySanitizer };

// Waits up to `limit` for the child `pid` and reaps it, killing it when it has not ended: Clean when
// it ended with status 0, Failed with another end, HeldBySanitizer when it has not ended and waits in
// the sanitizer's runtime (waits_in_sanitizer_runtime), Hung otherwise.
inline ChildEnd await_child(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (ended_within(pid, limit, status))
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::Clean : ChildEnd::Failed;
  const bool held = waits_in_sanitizer_runtime(pid);
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, &status, 0);
  return held ? ChildEnd::HeldBySanitizer : ChildEnd::Hung;
}

// Forks and runs `child` in the child, which then ends with status 0 (a failed CHILD_CHECK ends it
// with 1, naming the check on the shared stderr). True when the child ended so within `limit`; a
// child that did not is killed. A child that the sanitizer's allocator holds (await_child) is forked
// again, once.
template <typename Child>
bool forked_child_ends(Child child, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (int attempt = 0;; ++attempt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      child();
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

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

// Forks and runs `child` in the child, which then ends with status 0 (a failed CHILD_CHECK ends it
// with 1, naming the check on the shared stderr). True when the child ended so within `limit`; a
// child that did not is killed.
template <typename Child>
bool forked_child_ends(Child child, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    child();
    std::_Exit(0);
  }
  if (pid < 0) return false;
  int status = 0;
  if (ended_within(pid, limit, status)) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, &status, 0);
  return false;
}

}  // namespace kavro::testing

// A check inside a process of its own (expect_clean_exit, a forked child).
#define CHILD_CHECK(condition) \
  ((condition) ? (void)0 : ::kavro::testing::fail_in_child(#condition, __FILE__, __LINE__))

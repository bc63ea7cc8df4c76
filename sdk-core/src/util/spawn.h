#pragma once
// Starting the SDK's threads. A thread that the system refuses is an internal fault, not an error
// value: spawn_thread throws InternalFault, which the Python layer raises as its panic exception.
// Callers undo what they had set up for the thread before they let the fault pass on.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace kavro::util {

// A broken invariant or a resource the system refused; its text says which.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
// Throws std::system_error when a test has asked for this start to be refused.
void before_thread_start();
// Starts `start(body)` on a new thread that is detached from its start; throws std::system_error
// when the system refuses the thread (`body` is then the caller's to free).
void start_detached(void* (*start)(void*), void* body);
}  // namespace detail

// Starts `body` on a new thread. Throws InternalFault "failed to spawn thread: <reason>".
template <typename F>
std::jthread spawn_thread(F&& body) {
  try {
    detail::before_thread_start();
    return std::jthread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    throw InternalFault(std::string("failed to spawn thread: ") + e.what());
  }
}

// Starts `body` on a new thread that nobody joins: detached from its very start, so that there is
// no moment at which it has ended but is neither joined nor detached (which a thread checker at the
// process's exit reports as a leak). Throws InternalFault "failed to spawn thread: <reason>".
template <typename F>
void spawn_detached_thread(F&& body) {
  using Body = std::decay_t<F>;
  try {
    detail::before_thread_start();
    auto owned = std::make_unique<Body>(std::forward<F>(body));
    detail::start_detached(
        [](void* p) -> void* {
          std::unique_ptr<Body>(static_cast<Body*>(p))->operator()();
          return nullptr;
        },
        owned.get());
    (void)owned.release();  // the thread's now
  } catch (const std::system_error& e) {
    throw InternalFault(std::string("failed to spawn thread: ") + e.what());
  }
}

// Names the calling thread for the system's tools (top, perf, /proc/<pid>/task/<tid>/comm); at most
// 15 characters are kept. Every thread the library starts calls it first thing, and it marks the
// thread as the library's own: is_library_thread() is true on it from then on.
void name_this_thread(const char* name);

// True on a thread the library started (one that called name_this_thread), false on the threads of
// the program that uses it. The logger lets only the program's threads wait for the disk.
bool is_library_thread();

// For tests: the `nth` thread start from now on (1: the next one) fails as if the system had
// refused it; 0 cancels a pending refusal.
void refuse_thread_start_for_testing(int nth);
// For tests: how many threads the library has tried to start in this process.
std::uint64_t thread_starts_for_testing();

}  // namespace kavro::util

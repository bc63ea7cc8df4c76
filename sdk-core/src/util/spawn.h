#pragma once
// Starting the SDK's threads. A thread that the system refuses (no thread, no memory left) is a
// failure of the system (util/system_failure.h): the error of the call that needed the thread, never
// a fault. The spawn functions return it as the text "failed to spawn thread: <the system's
// reason>"; callers undo what they had set up for the thread and fail their call with it.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace kavro::util {

namespace detail {
// Throws std::system_error when a test has asked for this start to be refused.
void before_thread_start();
// Starts `start(body)` on a new thread that is detached from its start; throws std::system_error
// when the system refuses the thread (`body` is then the caller's to free).
void start_detached(void* (*start)(void*), void* body);
// "failed to spawn thread: <reason>" for the refusal in flight (a std::system_error or
// std::bad_alloc). Call only from a catch block.
std::string refused_thread_text();
}  // namespace detail

// Starts `body` on a new thread; "failed to spawn thread: <reason>" when the system refuses it.
template <typename F>
std::expected<std::jthread, std::string> spawn_thread(F&& body) {
  try {
    detail::before_thread_start();
    return std::jthread(std::forward<F>(body));
  } catch (const std::system_error&) {
    return std::unexpected(detail::refused_thread_text());
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::refused_thread_text());
  }
}

// Starts `body` on a new thread that nobody joins: detached from its very start, so that there is
// no moment at which it has ended but is neither joined nor detached (which a thread checker at the
// process's exit reports as a leak). "failed to spawn thread: <reason>" when the system refuses it.
template <typename F>
std::expected<void, std::string> spawn_detached_thread(F&& body) {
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
    return {};
  } catch (const std::system_error&) {
    return std::unexpected(detail::refused_thread_text());
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::refused_thread_text());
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

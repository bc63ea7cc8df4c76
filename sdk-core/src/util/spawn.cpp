/*
 * Starts detached threads through pthreads, turns refusals into text and marks threads that name
 * themselves. before_thread_start counts a start and, when a test asked for it, throws the same
 * exception type as a real refusal, so both take one error path. The counters are shared by the
 * whole process, the library mark is per thread.
 */
#include "util/spawn.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/system_failure.h"

namespace kavro::util {

namespace {
// Starts still to go before the refused one; 0: none refused.
std::atomic<int> g_refuse_countdown{0};
std::atomic<std::uint64_t> g_starts{0};
thread_local bool t_library_thread = false;
}  // namespace

void detail::before_thread_start() {
  g_starts.fetch_add(1, std::memory_order_relaxed);
  int left = g_refuse_countdown.load();
  // A failed exchange reloads left; a successful one leaves it at the value before the decrement.
  // With 2 stored, the first start sees 2 and passes, the second sees 1 and throws.
  while (left > 0 && !g_refuse_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) throw std::system_error(EAGAIN, std::generic_category());
}

void detail::start_detached(void* (*start)(void*), void* body) {
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error == 0) {
    error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (error == 0) error = ::pthread_create(&thread, &attributes, start, body);
    ::pthread_attr_destroy(&attributes);
  }
  // The pthread calls return their error code rather than setting errno.
  if (error != 0) throw std::system_error(error, std::generic_category());
}

std::string detail::refused_thread_text() {
  const std::exception_ptr refusal = std::current_exception();
  if (auto text = system_failure_text(refusal)) return "failed to spawn thread: " + *text;
  try {
    std::rethrow_exception(refusal);
  } catch (const std::system_error& e) {
    return std::string("failed to spawn thread: ") + e.what();
  } catch (...) {
    return "failed to spawn thread";
  }
}

void name_this_thread(const char* name) {
  t_library_thread = true;
  // Linux rejects names over 15 characters, so longer ones are cut; the zeroed last byte remains
  // the terminator.
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  (void)::pthread_setname_np(::pthread_self(), kept);
}

bool is_library_thread() {
  return t_library_thread;
}

std::uint64_t thread_starts_for_testing() {
  return g_starts.load(std::memory_order_relaxed);
}

void refuse_thread_start_for_testing(int nth) {
  g_refuse_countdown.store(nth < 0 ? 0 : nth);
}

}  // namespace kavro::util

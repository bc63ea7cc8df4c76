#include "util/spawn.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kavro::util {

namespace {
// Starts still to go before the refused one; 0: none refused.
std::atomic<int> g_refuse_countdown{0};
thread_local bool t_library_thread = false;
}  // namespace

void detail::before_thread_start() {
  int left = g_refuse_countdown.load();
  while (left > 0 && !g_refuse_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) throw std::system_error(EAGAIN, std::generic_category());
}

void name_this_thread(const char* name) {
  t_library_thread = true;
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  (void)::pthread_setname_np(::pthread_self(), kept);
}

bool is_library_thread() {
  return t_library_thread;
}

void refuse_thread_start_for_testing(int nth) {
  g_refuse_countdown.store(nth < 0 ? 0 : nth);
}

}  // namespace kavro::util

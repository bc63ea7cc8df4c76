#include "util/spawn.h"

#include <atomic>
#include <cerrno>

namespace kavro::util {

namespace {
// Starts still to go before the refused one; 0: none refused.
std::atomic<int> g_refuse_countdown{0};
}  // namespace

void detail::before_thread_start() {
  int left = g_refuse_countdown.load();
  while (left > 0 && !g_refuse_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) throw std::system_error(EAGAIN, std::generic_category());
}

void refuse_thread_start_for_testing(int nth) {
  g_refuse_countdown.store(nth < 0 ? 0 : nth);
}

}  // namespace kavro::util

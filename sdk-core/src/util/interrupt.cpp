/*
 * Each thread's check sits in a thread-local pointer; nested scopes must end in reverse order to
 * restore it.
 */
#include "util/interrupt.h"

#include <thread>

namespace kavro::util {

namespace {
thread_local InterruptCheck* t_check = nullptr;
}  // namespace

InterruptScope::InterruptScope(InterruptCheck& check) : previous_(t_check) {
  t_check = &check;
}

InterruptScope::~InterruptScope() {
  t_check = previous_;
}

InterruptCheck* current_interrupt_check() {
  return t_check;
}

WaitEnd sleep_interruptibly(std::chrono::nanoseconds duration) {
  return wait_interruptibly(duration, [](std::chrono::nanoseconds slice) {
    std::this_thread::sleep_for(slice);
    // Never true, so the wait cannot end as Done.
    return false;
  });
}

}  // namespace kavro::util

#include "util/process_fork.h"

#include <pthread.h>

#include <cstddef>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRO_LEAK_CHECKER 1
#endif
#endif
#ifdef KAVRO_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace kavro::util {

namespace {

constexpr std::size_t kSteps = static_cast<std::size_t>(ForkHold::Count);
static_assert(kSteps <= 32, "the steps a fork prepared are one bit each");

// A step's hooks, set once without a lock (a lock of its own would have to be held across forks
// too): the first setter claims the step, and a fork looks at it only once it is marked set.
struct Step {
  enum State : std::uint8_t { Unset, Setting, Set };
  std::atomic<void (*)()> prepare{nullptr};
  std::atomic<void (*)()> parent{nullptr};
  std::atomic<void (*)()> child{nullptr};
  std::atomic<std::uint8_t> state{Unset};
};
constinit Step g_steps[kSteps];

// Raised in the child of every fork().
constinit std::atomic<std::uint32_t> g_process{0};

// The steps whose prepare ran for the fork the calling thread is making: only those are let go
// after it (a step set while the fork was under way took nothing).
thread_local std::uint32_t t_prepared = 0;

void call(const std::atomic<void (*)()>& hook) {
  if (auto* run = hook.load(std::memory_order_acquire)) run();
}

void before_fork() {
  std::uint32_t prepared = 0;
  for (std::size_t i = 0; i < kSteps; ++i) {
    if (g_steps[i].state.load(std::memory_order_acquire) != Step::Set) continue;
    call(g_steps[i].prepare);
    prepared |= std::uint32_t{1} << i;
  }
  t_prepared = prepared;
}

template <auto Hook>
void after_fork() {
  const std::uint32_t prepared = std::exchange(t_prepared, 0);
  for (std::size_t i = kSteps; i-- > 0;) {
    if ((prepared & (std::uint32_t{1} << i)) != 0) call(g_steps[i].*Hook);
  }
}

void in_child() {
  // First: every hook of the child, and everything after them, sees the child's own number.
  g_process.fetch_add(1, std::memory_order_relaxed);
  after_fork<&Step::child>();
}

void register_handlers() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::pthread_atfork(&before_fork, &after_fork<&Step::parent>, &in_child); });
}

}  // namespace

std::uint32_t process_generation() {
  return g_process.load(std::memory_order_relaxed);
}

void hold_across_forks(ForkHold which, ForkHooks hooks) {
  register_handlers();
  Step& step = g_steps[static_cast<std::size_t>(which)];
  std::uint8_t unset = Step::Unset;
  if (!step.state.compare_exchange_strong(unset, Step::Setting, std::memory_order_relaxed)) return;
  step.prepare.store(hooks.prepare, std::memory_order_relaxed);
  step.parent.store(hooks.parent, std::memory_order_relaxed);
  step.child.store(hooks.child, std::memory_order_relaxed);
  step.state.store(Step::Set, std::memory_order_release);
}

void detail::keep_until_the_end([[maybe_unused]] const void* object) {
#ifdef KAVRO_LEAK_CHECKER
  if (object != nullptr) __lsan_ignore_object(object);
#endif
}

}  // namespace kavro::util

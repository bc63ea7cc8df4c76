#include "util/process_exit.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "util/core_lock.h"
#include "util/interrupt.h"
#include "util/process_fork.h"

namespace kavro::util {

struct OpensslUse::Cancellable {
  OpensslUser user;
  std::function<void()> cancel;
  std::atomic<bool> cancelled{false};
  // The gate's list of the uses with a cancel function; guarded by the gate's mutex.
  Cancellable* previous = nullptr;
  Cancellable* next = nullptr;
};

namespace {

// The uses under way, calls in the low half and the upkeep in the high half: one atomic operation
// begins or ends a use of either. A use counts itself in before it looks whether the gate is closed,
// and a closing closes before it looks at the counts (both sequentially consistent), so that either
// the closing waits for the use or the use sees the gate closed.
constexpr std::uint64_t kCallUnit = 1;
constexpr std::uint64_t kUpkeepUnit = std::uint64_t{1} << 32;
constinit std::atomic<std::uint64_t> g_in_use{0};

// To whom the gate is closed: calls, then everything.
constexpr std::uint8_t kClosedToCalls = 1;
constexpr std::uint8_t kClosedToUpkeep = 2;
constinit std::atomic<std::uint8_t> g_closed{0};

// Set as the exit's first step begins.
constinit std::atomic<bool> g_exit_begun{false};
// What is left of the exit's budget for its waits (ExitWait); below zero once it is spent.
constinit std::atomic<std::int64_t> g_exit_budget_ns{std::chrono::nanoseconds(kExitWaitBudget).count()};
constinit std::atomic<void (*)()> g_connections_step{nullptr};
constinit std::atomic<void (*)()> g_log_writer_step{nullptr};
constinit std::atomic<bool> g_handler_registered{false};

std::uint64_t unit(OpensslUser user) {
  return user == OpensslUser::Call ? kCallUnit : kUpkeepUnit;
}

std::uint8_t closed_bit(OpensslUser user) {
  return user == OpensslUser::Call ? kClosedToCalls : kClosedToUpkeep;
}

std::uint32_t count_of(std::uint64_t in_use, OpensslUser user) {
  return static_cast<std::uint32_t>(user == OpensslUser::Call ? in_use : in_use >> 32);
}

// The uses that a closing cuts short. Never destroyed: uses end on threads that may outlive every
// static.
struct Gate {
  CoreMutex mutex;
  OpensslUse::Cancellable* cancellable = nullptr;  // guarded by mutex
};

Gate& gate() {
  static auto* const state = new Gate;
  return *state;
}

void end(OpensslUser user);

bool begin(OpensslUser user) {
  register_exit_handler();
  g_in_use.fetch_add(unit(user));
  if ((g_closed.load() & closed_bit(user)) == 0) return true;
  end(user);
  return false;
}

void end(OpensslUser user) {
  g_in_use.fetch_sub(unit(user));
}

// Closes the gate to `user` (to everything for the upkeep), cuts short the network waits of the
// uses so closed and waits for every use so closed to end, within the exit's budget (an
// interruptible wait). The wait looks at the counts every millisecond rather than being woken: a use
// that ends takes no lock (a log writer's seal ends while a fork holds the gate's mutex).
void close_to(OpensslUser user) {
  constexpr auto kLookAgain = std::chrono::milliseconds(1);
  const std::uint8_t closing = user == OpensslUser::Call ? kClosedToCalls : kClosedToCalls | kClosedToUpkeep;
  const auto done = [&] {
    const std::uint64_t in_use = g_in_use.load();
    return count_of(in_use, OpensslUser::Call) == 0 &&
           (user == OpensslUser::Call || count_of(in_use, OpensslUser::Upkeep) == 0);
  };
  {
    Gate& state = gate();
    std::lock_guard lock(state.mutex);
    g_closed.fetch_or(closing);
    for (auto* use = state.cancellable; use != nullptr; use = use->next) {
      if ((closing & closed_bit(use->user)) == 0 || use->cancelled.exchange(true)) continue;
      if (use->cancel) use->cancel();
    }
  }
  const ExitWait wait(user == OpensslUser::Upkeep);
  (void)wait_interruptibly(wait.left(), [&](std::chrono::nanoseconds slice) {
    for (const auto until = std::chrono::steady_clock::now() + slice; !done();) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(kLookAgain);
    }
    return true;
  });
}

void run_step(const std::atomic<void (*)()>& step) {
  if (auto* work = step.load()) work();
}

// A fork made while other threads used OpenSSL: the child has none of them, nor their uses (a use
// of the forking thread itself ends in the child uncounted: it belongs to the parent's process).
// The gate's mutex is held across the fork, so that the child gets it free.
void start_child_process() {
  g_in_use.store(0);
  gate().cancellable = nullptr;
}
[[maybe_unused]] const bool g_gate_fork_step =
    (hold_across_forks(ForkStep::Gate, list_fork_hooks<&gate, &start_child_process>()), true);

}  // namespace

OpensslUse::OpensslUse(OpensslUser user) : user_(user) {
  counted_ = begin(user);
  if (counted_) section_.emplace(SectionKind::Work);
}

OpensslUse::OpensslUse(OpensslUser user, std::function<void()> cancel) : user_(user) {
  register_exit_handler();
  auto use = std::make_unique<Cancellable>();
  use->user = user;
  use->cancel = std::move(cancel);
  Gate& state = gate();
  std::lock_guard lock(state.mutex);
  if ((g_closed.load() & closed_bit(user)) != 0) return;
  g_in_use.fetch_add(unit(user));
  use->next = state.cancellable;
  if (state.cancellable != nullptr) state.cancellable->previous = use.get();
  state.cancellable = use.get();
  cancellable_ = std::move(use);
  counted_ = true;
}

OpensslUse::~OpensslUse() {
  section_.reset();
  // Begun before a fork: in the child it was never counted, nor is its record in the gate's list.
  if (process_.inherited()) return;
  if (cancellable_) {
    std::lock_guard lock(gate().mutex);
    if (cancellable_->previous != nullptr) {
      cancellable_->previous->next = cancellable_->next;
    } else if (gate().cancellable == cancellable_.get()) {
      gate().cancellable = cancellable_->next;
    }
    if (cancellable_->next != nullptr) cancellable_->next->previous = cancellable_->previous;
  }
  if (counted_) end(user_);
}

bool OpensslUse::cancelled() const {
  return cancellable_ && cancellable_->cancelled.load();
}

void leave_for_exit(const void* object) {
  detail::keep_until_the_end(object);
}

void set_exit_step(ExitStep step, void (*work)()) {
  if (step == ExitStep::Connections) g_connections_step.store(work);
  if (step == ExitStep::LogWriter) g_log_writer_step.store(work);
}

void register_exit_handler() {
  if (g_handler_registered.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    // libcrypto registers its clean-up when it is first initialised: initialised here first (a
    // no-op when it already was), its clean-up is registered before this handler and runs after it.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::atexit(&run_exit_steps);
    g_handler_registered.store(true, std::memory_order_release);
  });
}

void end_calls_for_exit() {
  g_exit_begun.store(true);
  run_step(g_connections_step);
  close_to(OpensslUser::Call);
}

void run_exit_steps() {
  end_calls_for_exit();
  run_step(g_log_writer_step);
  close_to(OpensslUser::Upkeep);
}

bool exit_begun() {
  return g_exit_begun.load();
}

ExitWait::ExitWait(bool last) : start_(std::chrono::steady_clock::now()) {
  auto budget = std::chrono::nanoseconds(g_exit_budget_ns.load());
  if (!last) budget -= kLastClosingReserve;
  deadline_ = start_ + std::max(budget, std::chrono::nanoseconds::zero());
}

ExitWait::~ExitWait() {
  g_exit_budget_ns.fetch_sub(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
          .count());
}

std::chrono::nanoseconds ExitWait::left() const {
  return std::max(std::chrono::nanoseconds(deadline_ - std::chrono::steady_clock::now()),
                  std::chrono::nanoseconds::zero());
}

bool openssl_closed_to(OpensslUser user) {
  return (g_closed.load() & closed_bit(user)) != 0;
}

std::uint32_t openssl_uses_under_way(OpensslUser user) {
  return count_of(g_in_use.load(), user);
}

}  // namespace kavro::util

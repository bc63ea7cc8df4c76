#include "util/process_fork.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "util/core_lock.h"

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

constexpr std::size_t kSteps = static_cast<std::size_t>(ForkStep::Count);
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

void hold_across_forks(ForkStep which, ForkHooks hooks) {
  register_handlers();
  Step& step = g_steps[static_cast<std::size_t>(which)];
  std::uint8_t unset = Step::Unset;
  if (!step.state.compare_exchange_strong(unset, Step::Setting, std::memory_order_relaxed)) {
    std::fprintf(stderr, "_kavro_oqa: fork step %u has two owners\n", static_cast<unsigned>(which));
    std::abort();
  }
  step.prepare.store(hooks.prepare, std::memory_order_relaxed);
  step.parent.store(hooks.parent, std::memory_order_relaxed);
  step.child.store(hooks.child, std::memory_order_relaxed);
  step.state.store(Step::Set, std::memory_order_release);
}

// ---- the event loops ----------------------------------------------------------------------------

struct RunningLoop::Entry {
  explicit Entry(Post post) : post(std::move(post)) {}
  const Post post;
  std::thread::id thread = std::this_thread::get_id();  // the loop's, once it runs
  bool parked = false;                                  // guarded by the loops' mutex
  int quiet = 0;                                        // Quiet scopes under way; guarded by the loops' mutex
};

namespace {

struct Loops {
  CoreMutex mutex;
  CoreCondition changed;  // a loop parked, went quiet or stopped running; the fork was made
  bool forking = false;   // from the step's prepare until the fork is made; guarded by mutex
  std::vector<RunningLoop::Entry*> entries;  // guarded by mutex
  // Prepared registrations not yet running: entries always has room for that many more (guarded by
  // mutex)
  std::size_t prepared = 0;
};
Loops& loops() {
  static auto* const state = new Loops;
  return *state;
}

thread_local RunningLoop* t_loop = nullptr;

bool parked_or_quiet(const RunningLoop::Entry& entry) {
  return entry.parked || entry.quiet > 0;
}

// Waits, with the loops' mutex held by `lock`, until the fork under way is made.
void park_until_made(Loops& state, std::unique_lock<CoreMutex>& lock, RunningLoop::Entry& entry) {
  entry.parked = true;
  state.changed.notify_all();
  state.changed.wait(lock, [&] { return !state.forking; });
  entry.parked = false;
}

// Before the fork: every loop that another thread runs reaches its next handler, the park, and
// stays there; a thread that the system does not run within kForkWaitLimit is not waited for
// longer. The thread that forks runs no handler now, whatever loop it may run.
void park_loops() {
  Loops& state = loops();
  std::unique_lock lock(state.mutex);
  state.forking = true;
  const auto me = std::this_thread::get_id();
  const auto others_parked = [&] {
    return std::ranges::all_of(state.entries, [&](const RunningLoop::Entry* entry) {
      return entry->thread == me || parked_or_quiet(*entry);
    });
  };
  for (auto* entry : state.entries) {
    if (entry->thread == me || parked_or_quiet(*entry)) continue;
    try {
      entry->post([] {
        if (t_loop != nullptr) t_loop->park();
      });
    } catch (...) {
      // No memory for the handler: the loop is waited for up to the limit.
    }
  }
  state.changed.wait_until(lock, std::chrono::steady_clock::now() + kForkWaitLimit, others_parked);
  (void)lock.release();  // held until the fork is made
}
void unpark_loops() {
  Loops& state = loops();
  state.forking = false;
  state.changed.notify_all();
  state.mutex.unlock();
}
// The loops and their threads are the parent's; the condition's waiters were the parent's threads.
void forget_loops_in_child() {
  Loops& state = loops();
  state.forking = false;
  state.entries.clear();
  new (&state.changed) CoreCondition;
  state.mutex.unlock();
}
[[maybe_unused]] const bool g_loops_fork_step =
    (hold_across_forks(ForkStep::Loops,
                       {.prepare = &park_loops, .parent = &unpark_loops, .child = &forget_loops_in_child}),
     true);

}  // namespace

RunningLoop::RunningLoop(Post post) : entry_(std::make_unique<Entry>(std::move(post))), previous_(t_loop) {
  assert(previous_ == nullptr && "a thread runs one event loop at a time");
  Loops& state = loops();
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] { return !state.forking; });
  // Leaves the room that the registrations made ahead reserved: their loops begin without allocating.
  state.entries.reserve(state.entries.size() + state.prepared + 1);
  state.entries.push_back(entry_.get());
  t_loop = this;
}

RunningLoop::Prepared::Prepared(Post post) : entry_(std::make_unique<Entry>(std::move(post))) {
  Loops& state = loops();
  std::lock_guard lock(state.mutex);
  state.entries.reserve(state.entries.size() + state.prepared + 1);
  ++state.prepared;
}

RunningLoop::Prepared::Prepared(Prepared&& other) noexcept : entry_(std::move(other.entry_)) {}

RunningLoop::Prepared::~Prepared() {
  if (!entry_) return;
  Loops& state = loops();
  std::lock_guard lock(state.mutex);
  --state.prepared;
}

RunningLoop::RunningLoop(Prepared prepared) noexcept : entry_(std::move(prepared.entry_)), previous_(t_loop) {
  assert(previous_ == nullptr && "a thread runs one event loop at a time");
  entry_->thread = std::this_thread::get_id();
  Loops& state = loops();
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] { return !state.forking; });
  state.entries.push_back(entry_.get());  // within the room that the registration reserved
  --state.prepared;
  t_loop = this;
}

RunningLoop::~RunningLoop() {
  t_loop = previous_;
  // Made in the parent: the child's list never held it.
  if (mark_.inherited()) return;
  Loops& state = loops();
  std::lock_guard lock(state.mutex);
  std::erase(state.entries, entry_.get());
  if (state.forking) state.changed.notify_all();
}

void RunningLoop::park() {
  Loops& state = loops();
  std::unique_lock lock(state.mutex);
  if (state.forking) park_until_made(state, lock, *entry_);
}

RunningLoop::Quiet::Quiet() : loop_(t_loop) {
  if (loop_ == nullptr) return;
  Loops& state = loops();
  std::lock_guard lock(state.mutex);
  ++loop_->entry_->quiet;
  if (state.forking) state.changed.notify_all();
}

RunningLoop::Quiet::~Quiet() {
  if (loop_ == nullptr || loop_->mark_.inherited()) return;
  Loops& state = loops();
  std::unique_lock lock(state.mutex);
  --loop_->entry_->quiet;
  // Back to the loop's work: a fork under way finds the thread parked here.
  if (state.forking) park_until_made(state, lock, *loop_->entry_);
}

// ---- the sections -------------------------------------------------------------------------------

namespace {

constexpr std::size_t kKinds = 2;

struct Sections {
  CoreMutex mutex;      // held from the step's prepare until the fork is made
  CoreCondition ended;  // a section ended while a fork waits, or the fork was made
  // A fork is being made: a section that begins waits. Set and read sequentially consistent with
  // the counts: either a fork sees a section's count, or the section sees the fork.
  std::atomic<bool> forking{false};
  std::atomic<std::uint32_t> under_way[kKinds]{};
};
Sections& sections() {
  static auto* const state = new Sections;
  return *state;
}

// The calling thread's sections under way, by kind.
thread_local std::uint32_t t_sections[kKinds] = {};

std::size_t index_of(SectionKind kind) {
  return static_cast<std::size_t>(kind);
}

// Before the fork: the sections of other threads end, every one of work, and the name lookups
// within kForkWaitLimit; none begins until the fork is made.
void end_sections() {
  Sections& state = sections();
  std::unique_lock lock(state.mutex);
  state.forking.store(true);
  const auto others_done = [&](SectionKind kind) {
    return state.under_way[index_of(kind)].load() == t_sections[index_of(kind)];
  };
  state.ended.wait_until(lock, std::chrono::steady_clock::now() + kForkWaitLimit, [&] {
    return others_done(SectionKind::Work) && others_done(SectionKind::NameLookup);
  });
  state.ended.wait(lock, [&] { return others_done(SectionKind::Work); });
  (void)lock.release();  // held until the fork is made
}
void resume_sections() {
  Sections& state = sections();
  state.forking.store(false);
  state.ended.notify_all();
  state.mutex.unlock();
}
// The sections under way were the parent's threads' (the forking thread's own end uncounted).
void start_sections_in_child() {
  Sections& state = sections();
  for (auto& count : state.under_way) count.store(0);
  state.forking.store(false);
  new (&state.ended) CoreCondition;
  state.mutex.unlock();
}
[[maybe_unused]] const bool g_sections_fork_step =
    (hold_across_forks(
         ForkStep::Sections,
         {.prepare = &end_sections, .parent = &resume_sections, .child = &start_sections_in_child}),
     true);

}  // namespace

bool ForkSection::inside() {
  return std::ranges::any_of(t_sections, [](std::uint32_t n) { return n > 0; });
}

ForkSection::ForkSection(SectionKind kind) : kind_(kind) {
  Sections& state = sections();
  auto& count = state.under_way[index_of(kind)];
  const bool nested = inside();
  ++t_sections[index_of(kind)];
  count.fetch_add(1);
  // A nested section never waits: the fork waits for the one around it.
  if (nested) return;
  while (state.forking.load()) {
    count.fetch_sub(1);
    {
      std::unique_lock lock(state.mutex);
      state.ended.notify_all();
      state.ended.wait(lock, [&] { return !state.forking.load(); });
    }
    count.fetch_add(1);
  }
}

ForkSection::~ForkSection() {
  --t_sections[index_of(kind_)];
  // Begun before a fork: in the child it was never counted.
  if (mark_.inherited()) return;
  Sections& state = sections();
  state.under_way[index_of(kind_)].fetch_sub(1);
  if (state.forking.load()) {
    std::lock_guard lock(state.mutex);
    state.ended.notify_all();
  }
}

void detail::keep_until_the_end([[maybe_unused]] const void* object) {
#ifdef KAVRO_LEAK_CHECKER
  if (object != nullptr) __lsan_ignore_object(object);
#endif
}

}  // namespace kavro::util

#include "transport/io_loop.h"

#include <boost/asio/io_context.hpp>

namespace kavro::transport {

void IoLoop::run() {
  for (;;) {
    // Sleeps in the reactor until something is ready (run_one runs that one thing).
    if (unwatched_ != nullptr) slept_at_ = now_();
    asleep_in_.store(++sleeps_, std::memory_order_relaxed);
    const std::size_t ran = ioc_.run_one();
    asleep_in_.store(0, std::memory_order_relaxed);
    unwatched_ = nullptr;
    if (ran == 0) return;
    watch_after_work();
    if (ioc_.stopped()) return;
  }
}

void IoLoop::watch_after_work() {
  for (;;) {
    // Where nothing may watch, the sleep's run_one takes what is ready without a wait.
    if (!util::spin_allowed() || util::wake_sample_due()) break;
    // What is ready already needs no watch; what it does decides the kind of the watch.
    while (ioc_.poll() > 0) {
    }
    if (ioc_.stopped()) return;
    util::WatchBet& bet = *last_;
    if (!bet.should_watch()) break;
    // A frame posted meanwhile finds the reactor already interrupted (Asio signals a reactor only
    // while it sleeps), and a message arriving meanwhile is read without a wake-up.
    const bool hit = util::spin_until(
        util::kWatchWindow, [&] { return ioc_.poll() > 0 || ioc_.stopped(); }, now_);
    if (ioc_.stopped()) return;
    bet.record(hit);
    if (!hit) return;
  }
  // Sleeping without a watch: a frame that wakes the thread tells the kind whether one would have won.
  unwatched_ = last_;
}

void IoLoop::handed_over(const Handover& handover) {
  // The same sleep still in progress: the post woke the thread and this is the first work it ran.
  if (handover.sleep == 0 || asleep_in_.load(std::memory_order_relaxed) != handover.sleep) return;
  util::record_wake(now_() - handover.at);
  if (unwatched_ != nullptr) unwatched_->record_unwatched(handover.at - slept_at_ <= util::kWatchWindow);
  unwatched_ = nullptr;
}

}  // namespace kavro::transport

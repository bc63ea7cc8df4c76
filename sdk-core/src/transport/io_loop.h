#pragma once
// The loop of a connection's I/O thread: it runs the connection's io_context and, where watching
// pays (util/spin.h), polls it for one window after its work before it sleeps, so that the reply to
// a frame just written, or a caller's next frame, finds the thread awake instead of waking it.
//
// Each window is a bet, kept per connection and per kind of wait: after a write the peer's reply;
// after a read whatever comes next (a caller's next frame after a reply, the next push after a
// push). A kind whose recent windows caught nothing is watched again only once in
// util::WatchBet::kRetryEvery times, and every window that catches nothing ends the polling: a
// stream of pushes keeps the thread polling only while each window catches the next push, never
// beyond one empty window.
//
// A hand-over of work that wakes the thread from a sleep tells two things for free. What waking the
// thread costs (util::record_wake), taken from real sleeps only: a frame that waited behind a
// handler the thread was running says nothing about wake-ups; while watches win, the thread sleeps
// at once now and then (util::wake_sample_due) to take such a sample. And, when the thread slept
// without watching, whether a watch would have caught the frame: a caller's burst of orders after a
// pause turns the watching back on with its first frame, not after a retry.
//
// Threads: run(), wrote() and read() on the I/O thread (the one thread that runs the io_context);
// handover() on any thread; handed_over() in a handler, so on the I/O thread. No locks.
//
// One clock (util::WatchClock) times the windows, the sleeps and the hand-overs.

#include "util/spin.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace boost::asio {
class io_context;
}

namespace kavro::transport {

class IoLoop {
 public:
  // `now` is read on any thread.
  explicit IoLoop(boost::asio::io_context& ioc, util::WatchClock now = &util::steady_now)
      : ioc_(ioc), now_(now) {}
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // Runs the io_context until it has run out of work or is stopped. Throws what a handler throws;
  // may then be called again.
  void run();

  // What the thread's last handler did, which decides the kind of its next watch.
  void wrote() { last_ = &after_write_; }
  void read() { last_ = &after_read_; }

  // A hand-over of work to the thread: taken where the work is posted, and given to handed_over()
  // by the handler that runs it, which notes the wake-up when the post found the thread asleep and
  // that sleep's first work was this handler.
  struct Handover {
    std::uint64_t sleep = 0;  // the sleep the thread was in; 0: it was awake
    std::chrono::steady_clock::time_point at;
  };
  Handover handover() const { return {asleep_in_.load(std::memory_order_relaxed), now_()}; }
  void handed_over(const Handover& handover);

  const util::WatchBet& after_write() const { return after_write_; }
  const util::WatchBet& after_read() const { return after_read_; }
  // Whether the thread sleeps (or is about to) waiting for work.
  bool asleep() const { return asleep_in_.load(std::memory_order_relaxed) != 0; }

 private:
  // After a spell of work: runs what is ready, then watches one window at a time while each window
  // catches something and watching still pays.
  void watch_after_work();

  boost::asio::io_context& ioc_;
  const util::WatchClock now_;
  util::WatchBet after_write_;
  util::WatchBet after_read_;
  util::WatchBet* last_ = &after_read_;  // I/O thread
  std::uint64_t sleeps_ = 0;             // I/O thread: the sleeps so far
  // I/O thread: the kind the thread fell asleep on without watching it (nullptr: it watched, or
  // that sleep's outcome is taken), and when that sleep began.
  util::WatchBet* unwatched_ = nullptr;
  std::chrono::steady_clock::time_point slept_at_;
  // The number of the sleep the thread is in (counted by sleeps_); 0 while it works or watches.
  // Written by the I/O thread only; a stale read elsewhere only loses a wake-up sample.
  std::atomic<std::uint64_t> asleep_in_{0};
};

}  // namespace kavro::transport

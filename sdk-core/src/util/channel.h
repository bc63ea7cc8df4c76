#pragma once
// An unbounded multi-producer, single-consumer channel.
//
// Senders are copyable handles; the receiver is one move-only handle. Sending never blocks and
// fails only when the receiver is gone. The receiver learns that every sender is gone once the
// queue is drained (RecvError::Disconnected). All waits are condition-variable waits.
//
// Lock order: the channel's own mutex is a leaf; no user code runs under it (values are moved
// out before they are handed over, and destroyed outside the lock).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "util/core_lock.h"
#include "util/spin.h"

namespace kavro {

enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {
// The channel's FIFO. The first waiting value lives inline and the rest in a deque made on the
// first value that has to wait behind another: a channel that never holds more than one value at
// a time (a call's reply) allocates nothing for its queue, where a std::deque allocates on
// construction.
template <typename T>
class ValueQueue {
 public:
  bool empty() const { return !first_; }
  std::size_t size() const { return first_ ? 1 + (rest_ ? rest_->size() : 0) : 0; }
  T& front() { return *first_; }
  void push_back(T value) {
    if (!first_) {
      first_.emplace(std::move(value));
      return;
    }
    if (!rest_) rest_ = std::make_unique<std::deque<T>>();
    rest_->push_back(std::move(value));
  }
  void pop_front() {
    if (rest_ && !rest_->empty()) {
      *first_ = std::move(rest_->front());
      rest_->pop_front();
    } else {
      first_.reset();
    }
  }
  void swap(ValueQueue& other) noexcept {
    first_.swap(other.first_);
    rest_.swap(other.rest_);
  }
  // The values in order, as a deque.
  std::deque<T> take_all() {
    std::deque<T> out;
    if (first_) out.push_back(std::move(*first_));
    first_.reset();
    if (rest_) {
      for (auto& value : *rest_) out.push_back(std::move(value));
      rest_->clear();
    }
    return out;
  }

 private:
  std::optional<T> first_;
  std::unique_ptr<std::deque<T>> rest_;  // kept once made: a channel that queued deep may again
};

template <typename T>
struct ChannelState {
  util::CoreMutex mutex;
  std::condition_variable_any ready;
  ValueQueue<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // A value waits or every sender is gone: what the receiver's busy wait watches, without the
  // mutex. Written under the mutex only.
  std::atomic<bool> ready_hint{false};
};
}  // namespace detail

template <typename T>
class Receiver;

// Closes a channel's receiving end from a thread other than the receiver's (a teardown that must
// not wait for a busy receiver): later sends fail, and the values still queued are destroyed by
// the thread that closes. The receiver finds the channel empty from then on.
template <typename T>
class ReceiveCloser {
 public:
  ReceiveCloser() = default;
  // How many values were dropped (0 when the end was closed already).
  std::size_t close() const {
    auto state = state_.lock();
    if (!state) return 0;
    detail::ValueQueue<T> dropped;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->queue);
      if (state->senders != 0) state->ready_hint.store(false, std::memory_order_relaxed);
    }
    return dropped.size();
  }

 private:
  friend class Receiver<T>;
  explicit ReceiveCloser(std::weak_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::weak_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped) or this handle is empty.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      state_->ready_hint.store(true, std::memory_order_release);
    }
    state_->ready.notify_one();
    return true;
  }

  bool valid() const { return state_ != nullptr; }
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
      if (last) state_->ready_hint.store(true, std::memory_order_release);
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives or every sender is gone.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    if (!arrived()) {
      util::note_blocking_wait();
      state_->ready.wait(lock, [&] { return arrived(); });
    }
    return take(lock);
  }

  template <typename Rep, typename Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!arrived()) {
      util::note_blocking_wait();
      if (!state_->ready.wait_for(lock, timeout, [&] { return arrived(); }))
        return std::unexpected(RecvError::Timeout);
    }
    return take(lock);
  }

  // Whether a receive would return at once: a value waits, or every sender is gone.
  bool ready() const { return state_->ready_hint.load(std::memory_order_acquire); }

  // Watches the channel without sleeping (util/spin.h) for at most `spin` on the clock `now`: true
  // as soon as a value waits or every sender is gone, false when the time is up. A recv that follows
  // a true finds its value (or the end) without sleeping, so its sender's notify wakes nobody.
  bool watch_for(std::chrono::nanoseconds spin, util::WatchClock now = &util::steady_now) const {
    return util::spin_until(
        spin, [&] { return ready(); }, now);
  }

  // Like recv_for, but also returns (with Timeout) as soon as `stop` is requested.
  template <typename Rep, typename Period>
  std::expected<T, RecvError> recv_for(std::stop_token stop, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!arrived()) {
      util::note_blocking_wait();
      if (!state_->ready.wait_for(lock, stop, timeout, [&] { return arrived(); }))
        return std::unexpected(RecvError::Timeout);
    }
    return take(lock);
  }

  std::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty() && state_->senders != 0) return std::unexpected(RecvError::Empty);
    return take(lock);
  }

  // Moves every waiting value out at once (one lock for a burst). Empty when nothing waits.
  std::deque<T> drain() {
    std::lock_guard lock(state_->mutex);
    if (state_->senders != 0) state_->ready_hint.store(false, std::memory_order_relaxed);
    return state_->queue.take_all();
  }

  bool valid() const { return state_ != nullptr; }

  ReceiveCloser<T> closer() const { return ReceiveCloser<T>(state_); }

  // Drops the receiving end: later sends fail. Values still queued are destroyed here, outside
  // the channel's lock.
  void close() {
    if (!state_) return;
    detail::ValueQueue<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // A value waits, or every sender is gone. Under the channel's mutex.
  bool arrived() const { return !state_->queue.empty() || state_->senders == 0; }

  std::expected<T, RecvError> take(std::unique_lock<util::CoreMutex>&) {
    if (state_->queue.empty()) return std::unexpected(RecvError::Disconnected);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    if (state_->queue.empty() && state_->senders != 0)
      state_->ready_hint.store(false, std::memory_order_relaxed);
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kavro

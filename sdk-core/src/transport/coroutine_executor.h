#pragma once
// The executor of the transport's coroutines: a connection's io_context, whose queued handlers find
// memory even when the heap has none left.
//
// A coroutine's handler that goes uncalled (an operation that could not begin for want of memory, an
// io_context destroyed with the handler queued) unwinds the coroutine's stack on its executor: its
// destructor queues the unwinding there. A failure to queue it would throw out of that destructor and
// end the process. So the executor queues its handlers in memory from ReserveAllocator, which falls
// back on a small reserve of the process's when the heap fails; the unwinding runs, and the
// coroutine's end fails its connection as any failure of the coroutine does.
//
// Two choices keep every queueing on that allocator. The executor is a type of its own, not Asio's
// type-erased any_io_executor, whose execute() wraps each handler once more in memory of the heap.
// And it takes no allocator property: Asio's post() prefers the handler's allocator (std::allocator
// for ours), which would bypass the reserve. Every other property (blocking, outstanding work,
// relationship) and every query goes to the io_context's own executor, so a completion on the I/O
// thread still runs inline and a coroutine still holds its io_context's work.
//
// Threads: any; the reserve is lock-free, and so nothing of it is held across a fork().

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/allocator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace kavro::transport {

// A block of the reserve that holds `size` bytes aligned to `align`, or nullptr when the size is
// beyond a block or every block is in use. Any thread.
void* take_reserve_block(std::size_t size, std::size_t align) noexcept;
// Gives `block` back to the reserve when it is one of its blocks (true); false: it is not.
bool give_back_reserve_block(void* block) noexcept;

// Asio's recycling allocator (the thread's cached blocks, else the heap), and a block of the reserve
// when that throws std::bad_alloc.
template <typename T>
class ReserveAllocator {
 public:
  using value_type = T;

  ReserveAllocator() noexcept = default;
  template <typename U>
  ReserveAllocator(const ReserveAllocator<U>&) noexcept {}  // NOLINT: implicit on purpose

  T* allocate(std::size_t n) {
    try {
      return boost::asio::recycling_allocator<T>().allocate(n);
    } catch (const std::bad_alloc&) {
      if (void* block = take_reserve_block(sizeof(T) * n, alignof(T))) return static_cast<T*>(block);
      throw;
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!give_back_reserve_block(p)) boost::asio::recycling_allocator<T>().deallocate(p, n);
  }

  template <typename U>
  bool operator==(const ReserveAllocator<U>&) const noexcept {
    return true;
  }
};

namespace coroutine_executor_detail {
template <typename Property>
inline constexpr bool kIsAllocatorProperty = false;
template <typename Allocator>
inline constexpr bool kIsAllocatorProperty<boost::asio::execution::allocator_t<Allocator>> = true;
}  // namespace coroutine_executor_detail

// `Inner`: the io_context's executor over ReserveAllocator, with the properties asked of this one.
template <typename Inner>
class BasicCoroutineExecutor {
 public:
  using Untracked = boost::asio::io_context::basic_executor_type<ReserveAllocator<void>, 0>;

  explicit BasicCoroutineExecutor(const Inner& inner) noexcept : inner_(inner) {}
  // From the io_context's own executor, as co_spawn() over an io_context or its executor makes it.
  BasicCoroutineExecutor(
      const boost::asio::io_context::executor_type& executor) noexcept  // NOLINT: implicit on purpose
    requires std::is_same_v<Inner, Untracked>
      : inner_(boost::asio::require(executor, boost::asio::execution::allocator(ReserveAllocator<void>()))) {}

  template <typename Property>
    requires(!coroutine_executor_detail::kIsAllocatorProperty<Property> &&
             boost::asio::can_require<const Inner&, const Property&>::value)
  auto require(const Property& property) const noexcept {
    using Required = std::decay_t<decltype(boost::asio::require(inner_, property))>;
    return BasicCoroutineExecutor<Required>(boost::asio::require(inner_, property));
  }

  template <typename Property>
    requires boost::asio::can_query<const Inner&, const Property&>::value
  decltype(auto) query(const Property& property) const noexcept {
    return boost::asio::query(inner_, property);
  }

  template <typename Function>
  void execute(Function&& function) const {
    inner_.execute(std::forward<Function>(function));
  }

  friend bool operator==(const BasicCoroutineExecutor& a, const BasicCoroutineExecutor& b) noexcept {
    return a.inner_ == b.inner_;
  }

 private:
  Inner inner_;
};

using CoroutineExecutor =
    BasicCoroutineExecutor<boost::asio::io_context::basic_executor_type<ReserveAllocator<void>, 0>>;

// What the transport's coroutines return, and the completion token of the operations they await.
template <typename T>
using Awaitable = boost::asio::awaitable<T, CoroutineExecutor>;
inline constexpr boost::asio::use_awaitable_t<CoroutineExecutor> kUseAwaitable{};

}  // namespace kavro::transport

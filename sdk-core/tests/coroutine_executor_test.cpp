#include "transport/coroutine_executor.h"

#include "allocation_count.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <memory>

namespace net = boost::asio;
using kavro::transport::Awaitable;
using kavro::transport::kUseAwaitable;

namespace {

using UseAwaitable = decltype(kUseAwaitable);

// Sets `flag` as the coroutine's frame goes, whichever way it goes.
struct SetOnExit {
  bool& flag;
  ~SetOnExit() { flag = true; }
};

// A coroutine awaiting an operation that holds on to its handler (which holds the coroutine) in `held`.
Awaitable<void> await_held(std::shared_ptr<void>& held, bool& unwound, bool& resumed) {
  const SetOnExit at_exit{unwound};
  co_await net::async_initiate<const UseAwaitable&, void()>(
      [&held](auto handler) { held = std::make_shared<decltype(handler)>(std::move(handler)); },
      kUseAwaitable);
  resumed = true;
}

// A handler that goes uncalled while the system has no memory left (an operation that could not go
// on, an io_context destroyed with the handler queued) unwinds its coroutine on the io_context: the
// handler's destructor queues the unwinding, and a failure to queue it would end the process. Many
// in a row, more than the reserve holds at once: each gives its memory back as it runs.
TEST(CoroutineExecutor, AHandlerDroppedWithoutMemoryUnwindsItsCoroutineOnTheIoContext) {
  net::io_context ioc;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<void> held;
    bool unwound = false;
    bool resumed = false;
    bool completed = false;
    net::co_spawn(ioc.get_executor(), await_held(held, unwound, resumed),
                  [&completed](const std::exception_ptr&) { completed = true; });
    ioc.poll();
    ASSERT_TRUE(held);
    {
      const kavro::testing::NoMemory none;
      held.reset();
    }
    EXPECT_FALSE(unwound);  // not inside the destructor: on the io_context
    ioc.restart();
    ioc.poll();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(completed);  // the spawn's completion goes with the coroutine's stack
    EXPECT_TRUE(ioc.stopped()) << "the coroutine's work is left over";
    ioc.restart();
  }
}

// A completion on the io_context's thread resumes its coroutine in the same handler, not in one
// queued after it: the connection's reader sees each message as the read completes.
TEST(CoroutineExecutor, ACompletionResumesTheCoroutineInline) {
  net::io_context ioc;
  net::steady_timer timer(ioc, std::chrono::hours(1));
  bool resumed = false;
  net::co_spawn(
      ioc.get_executor(),
      [&]() -> Awaitable<void> {
        co_await timer.async_wait(net::as_tuple(kUseAwaitable));  // cancelled
        resumed = true;
      },
      [](const std::exception_ptr&) {});
  ioc.poll();  // the coroutine begins and waits
  ASSERT_FALSE(resumed);
  timer.cancel();
  // The timer's cancellation runs its handler, which resumes the coroutine.
  EXPECT_EQ(ioc.run_one(), 1U);
  EXPECT_TRUE(resumed);
}

}  // namespace

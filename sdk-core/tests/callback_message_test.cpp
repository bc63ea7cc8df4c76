// The pushes waiting for the user's callbacks: a pushed record waits in a compact form and comes
// back equal, whatever it holds.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "golden.h"
#include "kavro/callback_message.h"

namespace kavro {
namespace {

template <typename R>
void expect_round_trip(CallbackMessage (*make)(const Pushed<R>&), const Pushed<R>& pushed,
                       CallbackMessage::Kind kind) {
  const CallbackMessage message = make(pushed);
  EXPECT_EQ(message.kind(), kind);
  EXPECT_EQ(message.message(), pushed.message);
  EXPECT_EQ(message.event(), nullptr);
  const auto back = message.pushed<R>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message, pushed.message);
  EXPECT_TRUE(back->record == pushed.record);
}

TEST(CallbackMessage, PushedRecordsComeBackEqualFromTheirWaitingForm) {
  using Kind = CallbackMessage::Kind;
  // The golden pushes hold every kind of member: texts (CJK too), optional numbers and enumerations,
  // prices, change records; each is tried with and without the gateway's message.
  for (std::optional<std::string> text : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("[拒絕]E0001 交易所穩定價格")}) {
    SCOPED_TRACE(text.value_or("(none)"));
    auto stock_order = read_stock_order_push(testing::golden_reply("push/stock_order"));
    auto futopt_order = read_futopt_order_push(testing::golden_reply("push/futopt_order"));
    auto stock_fill = read_stock_fill_push(testing::golden_reply("push/stock_fill"));
    auto futopt_fill = read_futopt_fill_push(testing::golden_reply("push/futopt_fill"));
    ASSERT_TRUE(stock_order && futopt_order && stock_fill && futopt_fill);
    ASSERT_TRUE(stock_order->record.details && !stock_order->record.details->empty());
    for (auto* message : {&stock_order->message, &futopt_order->message}) *message = text;
    stock_fill->message = futopt_fill->message = text;
    expect_round_trip(&CallbackMessage::stock_order_report, *stock_order, Kind::StockOrderReport);
    expect_round_trip(&CallbackMessage::stock_order_change, *stock_order, Kind::StockOrderChange);
    expect_round_trip(&CallbackMessage::futopt_order_report, *futopt_order, Kind::FutOptOrderReport);
    expect_round_trip(&CallbackMessage::futopt_order_change, *futopt_order, Kind::FutOptOrderChange);
    expect_round_trip(&CallbackMessage::stock_fill, *stock_fill, Kind::StockFill);
    expect_round_trip(&CallbackMessage::futopt_fill, *futopt_fill, Kind::FutOptFill);
  }
  // Extreme values and an empty record.
  Pushed<OrderResult> extreme;
  extreme.record.quantity = std::numeric_limits<std::int64_t>::min();
  extreme.record.filled_money = std::numeric_limits<std::int64_t>::max();
  extreme.record.price = -0.0;
  extreme.record.after_price = std::numeric_limits<double>::quiet_NaN();
  extreme.record.before_price = 1e308;
  extreme.record.status = -1;
  extreme.record.details.emplace();
  extreme.record.user_def = std::string(300, 'u');
  auto back = CallbackMessage::stock_order_report(extreme).pushed<OrderResult>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->record.quantity, extreme.record.quantity);
  EXPECT_EQ(back->record.filled_money, extreme.record.filled_money);
  EXPECT_TRUE(std::signbit(*back->record.price));
  EXPECT_TRUE(std::isnan(*back->record.after_price));
  back->record.after_price.reset();
  extreme.record.after_price.reset();
  EXPECT_TRUE(back->record == extreme.record);
  EXPECT_TRUE(CallbackMessage::futopt_fill({}).pushed<FutOptFilledData>()->record == FutOptFilledData{});

  const auto event = CallbackMessage::sdk_event(SdkEvent::change_pass("密碼即將到期"));
  EXPECT_EQ(event.kind(), Kind::SdkEvent);
  ASSERT_NE(event.event(), nullptr);
  EXPECT_EQ(*event.event(), SdkEvent::change_pass("密碼即將到期"));
  EXPECT_EQ(event.message(), std::nullopt);
  EXPECT_FALSE(event.pushed<OrderResult>());
}

// The bytes the heap holds for the program: the sanitizer builds replace the C library's allocator,
// whose mallinfo2() then counts nothing, with one that keeps its own count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t heap_bytes_in_use() {
  return __sanitizer_get_current_allocated_bytes();
}
#else
std::size_t heap_bytes_in_use() {
  return mallinfo2().uordblks;
}
#endif

// A callback slower than the pushes keeps them all waiting: each must cost a few hundred bytes,
// not the kilobyte and more of the record it carries.
TEST(CallbackMessage, AWaitingPushCostsAFractionOfItsRecord) {
  auto pushed = read_stock_order_push(testing::golden_reply("push/stock_order"));
  ASSERT_TRUE(pushed);
  auto [tx, rx] = make_channel<CallbackMessage>();
  constexpr std::size_t kWaiting = 20'000;
  const std::size_t before = heap_bytes_in_use();
  for (std::size_t i = 0; i < kWaiting; ++i)
    ASSERT_TRUE(tx.send(CallbackMessage::stock_order_report(*pushed)));
  const double per_push = static_cast<double>(heap_bytes_in_use() - before) / kWaiting;
  RecordProperty("bytes_per_waiting_push", std::to_string(per_push));
  EXPECT_LT(per_push, 512.0) << "the record alone is " << sizeof(OrderResult) << " bytes";
}

}  // namespace
}  // namespace kavro

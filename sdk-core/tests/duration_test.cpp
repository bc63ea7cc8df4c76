// The elapsed-time text of the timing lines.
#include <gtest/gtest.h>

#include <chrono>

#include "util/duration.h"

namespace kavro::util {
namespace {

using std::chrono::nanoseconds;

// Trailing zeros of the fraction are dropped, so 1'250 ns reads 1.25µs. The unit changes exactly
// at each power of 1'000: 999'999 stays at 999.999µs and 1'000'000 becomes 1ms. Times over a
// minute stay in seconds, and a negative duration reads 0ns.
TEST(DurationText, UnitsDecimalsAndBoundaries) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'250, "1.25µs"},
      {1'001, "1.001µs"},
      {999'999, "999.999µs"},
      {1'000'000, "1ms"},
      {1'234'567, "1.234567ms"},
      {20'000'100, "20.0001ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {61'000'000'001, "61.000000001s"},
      {-5, "0ns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(duration_text(nanoseconds(c.ns)), c.text);
  }
}

}  // namespace
}  // namespace kavro::util

#pragma once
// The text of an elapsed time in the operations' timing lines ("[place_order]: 1.234567ms").
//
// The unit is the largest one that the value reaches: seconds with up to nine decimals, otherwise
// milliseconds with up to six, microseconds with up to three, or whole nanoseconds. The decimals
// are exact (no rounding) and lose their trailing zeros, and a decimal point with nothing after it
// is dropped: 1.5 s is "1.5s", 2 ms "2ms", 1,250 ns "1.25µs", 999 ns "999ns".
//
// Pure function; callable from any thread.

#include <chrono>
#include <string>

namespace kavro::util {

std::string duration_text(std::chrono::nanoseconds elapsed);

}  // namespace kavro::util

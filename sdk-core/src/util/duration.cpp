#include "util/duration.h"

#include <cstdint>
#include <string_view>

namespace kavro::util {

namespace {

// `whole`, then the decimals of `fraction` / `scale` (fraction < scale, scale a power of ten)
// without trailing zeros, then the unit.
std::string with_decimals(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale,
                          std::string_view unit) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    out += '.';
    for (std::uint64_t digit = scale / 10; fraction != 0; digit /= 10) {
      out += static_cast<char>('0' + fraction / digit);
      fraction %= digit;
    }
  }
  out += unit;
  return out;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds elapsed) {
  // A negative elapsed time cannot come from a steady clock; show it as zero.
  const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  if (ns >= kSecond) return with_decimals(ns / kSecond, ns % kSecond, kSecond, "s");
  if (ns >= kMilli) return with_decimals(ns / kMilli, ns % kMilli, kMilli, "ms");
  if (ns >= kMicro) return with_decimals(ns / kMicro, ns % kMicro, kMicro, "µs");
  return with_decimals(ns, 0, 1, "ns");
}

}  // namespace kavro::util

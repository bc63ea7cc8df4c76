#pragma once

#include <string_view>

namespace kavro {

// The SDK version reported to Python and sent to the gateway.
inline constexpr std::string_view kVersion = "2.5.0";

}  // namespace kavro

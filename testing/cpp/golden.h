#pragma once
// The golden gateway messages in testing/messages/<family>/<record>.json, which the C++ and the
// Python suites both read: a wrong wire key then shows in both at once.
//
//   auto lists = kavro::testing::golden_message("futopt/product_lists");

#include <nlohmann/json.hpp>

#include <string_view>

namespace kavro::testing {

// The parsed file; a missing or malformed file is a GoogleTest failure and gives null.
nlohmann::json golden_message(std::string_view name);

}  // namespace kavro::testing

#pragma once
// The smart-order query and cancellation methods, which close the Stock and Futopt method tables
// (stock_class() and futopt_class() append them).

#include "glue/type.h"

#include <span>

namespace kavro::py {

std::span<const Method> stock_condition_query_methods();
std::span<const Method> futopt_condition_query_methods();

}  // namespace kavro::py

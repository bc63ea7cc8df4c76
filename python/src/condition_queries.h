#pragma once
// The smart-order query and cancellation methods: stock_class() appends its rows after the Stock
// table's own (before the reservation methods, which close it); futopt_class() closes the Futopt
// table with its rows.

#include "glue/type.h"

#include <span>

namespace kavro::py {

std::span<const Method> stock_condition_query_methods();
std::span<const Method> futopt_condition_query_methods();

}  // namespace kavro::py

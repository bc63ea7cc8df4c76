#pragma once
// The smart-order methods of Stock and Futopt: the submissions (condition, stop, time-slice,
// day-trade and trailing-profit orders) and cancel_condition_orders, which are rows of the
// order-method table (order_method.h), and the queries of the orders the service holds. Each span
// is in the order of its class's method table: stock_class() places its span after the quota
// methods and before the quote, reservation and transfer methods; futopt_class() closes its table
// with its span.

#include "glue/type.h"

#include <span>

namespace kavro::py {

std::span<const Method> stock_smart_order_methods();
std::span<const Method> futopt_smart_order_methods();

}  // namespace kavro::py

#pragma once
// The trailing-profit methods of Stock and Futopt: trail_profit. Each copies its arguments, makes
// the submission under the SDK mutex, signs and sends it without that mutex (the connector mutex is
// taken only around id and send), and waits for the service's answer with the interpreter lock
// held; the answer's ConditionOrderResult, or the error's text, goes into a CustomReturnType. Rows
// of the classes' method tables refer to the declarations below.

#include "glue/args.h"
#include "glue/ref.h"

#include <string_view>

namespace kavro::py {

inline constexpr std::string_view kTrailProfitParams[] = {"account", "start_date", "end_date", "stop_sign",
                                                          "trail_order"};

inline constexpr Signature kStockTrailProfit{"Stock.trail_profit", kTrailProfitParams, 5};
inline constexpr Signature kFutoptTrailProfit{"Futopt.trail_profit", kTrailProfitParams, 5};

Ref stock_trail_profit(PyObject* self, const Args& a);
Ref futopt_trail_profit(PyObject* self, const Args& a);

}  // namespace kavro::py

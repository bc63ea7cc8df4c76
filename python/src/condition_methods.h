#pragma once
// The condition-order methods of Stock and Futopt: single_condition and multi_condition (both
// classes) and single_condition_stop and multi_condition_stop (Stock). Each copies its arguments,
// makes the submission under the SDK mutex, signs and sends it without that mutex (the connector
// mutex is taken only around id and send), and waits for the service's answer with the
// interpreter lock held; the answer's ConditionOrderResult, or the error's text, goes into a
// CustomReturnType. Rows of the classes' method tables refer to the declarations below.

#include "glue/args.h"
#include "glue/ref.h"

#include <string_view>

namespace kavro::py {

inline constexpr std::string_view kSingleConditionParams[] = {
    "account", "start_date", "end_date", "stop_sign", "condition", "order", "child_info"};
inline constexpr std::string_view kMultiConditionParams[] = {
    "account", "start_date", "end_date", "stop_sign", "conditions", "order", "child_info"};
inline constexpr std::string_view kSingleConditionStopParams[] = {
    "account",   "start_date", "end_date",        "stop_sign",
    "condition", "order",      "stop_conditions", "second_stop_conditions",
    "child_info"};
inline constexpr std::string_view kMultiConditionStopParams[] = {
    "account",    "start_date", "end_date",        "stop_sign",
    "conditions", "order",      "stop_conditions", "second_stop_conditions",
    "child_info"};

inline constexpr Signature kStockSingleCondition{"Stock.single_condition", kSingleConditionParams, 6};
inline constexpr Signature kStockMultiCondition{"Stock.multi_condition", kMultiConditionParams, 6};
inline constexpr Signature kStockSingleConditionStop{"Stock.single_condition_stop",
                                                     kSingleConditionStopParams, 7};
inline constexpr Signature kStockMultiConditionStop{"Stock.multi_condition_stop", kMultiConditionStopParams,
                                                    7};
inline constexpr Signature kFutoptSingleCondition{"Futopt.single_condition", kSingleConditionParams, 6};
inline constexpr Signature kFutoptMultiCondition{"Futopt.multi_condition", kMultiConditionParams, 6};

Ref stock_single_condition(PyObject* self, const Args& a);
Ref stock_multi_condition(PyObject* self, const Args& a);
Ref stock_single_condition_stop(PyObject* self, const Args& a);
Ref stock_multi_condition_stop(PyObject* self, const Args& a);
Ref futopt_single_condition(PyObject* self, const Args& a);
Ref futopt_multi_condition(PyObject* self, const Args& a);

}  // namespace kavro::py

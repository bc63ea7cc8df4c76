#pragma once
// The condition-order methods of Stock and Futopt: single_condition, multi_condition and
// time_slice_order (both classes), single_condition_stop, multi_condition_stop,
// single_condition_day_trade and multi_condition_day_trade (Stock). Each copies its arguments,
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

inline constexpr std::string_view kTimeSliceParams[] = {"account",   "start_date",        "end_date",
                                                        "stop_sign", "split_description", "order"};
inline constexpr std::string_view kSingleDayTradeParams[] = {
    "account", "stop_sign", "end_time", "condition", "order", "day_trade", "child_info", "fix_session"};
inline constexpr std::string_view kMultiDayTradeParams[] = {
    "account", "stop_sign", "end_time", "conditions", "order", "day_trade", "child_info", "fix_session"};

inline constexpr Signature kStockTimeSlice{"Stock.time_slice_order", kTimeSliceParams, 6};
inline constexpr Signature kFutoptTimeSlice{"Futopt.time_slice_order", kTimeSliceParams, 6};
inline constexpr Signature kStockSingleDayTrade{"Stock.single_condition_day_trade", kSingleDayTradeParams, 6};
inline constexpr Signature kStockMultiDayTrade{"Stock.multi_condition_day_trade", kMultiDayTradeParams, 6};

Ref stock_single_condition(PyObject* self, const Args& a);
Ref stock_multi_condition(PyObject* self, const Args& a);
Ref stock_single_condition_stop(PyObject* self, const Args& a);
Ref stock_multi_condition_stop(PyObject* self, const Args& a);
Ref futopt_single_condition(PyObject* self, const Args& a);
Ref futopt_multi_condition(PyObject* self, const Args& a);
Ref stock_time_slice_order(PyObject* self, const Args& a);
Ref futopt_time_slice_order(PyObject* self, const Args& a);
Ref stock_single_condition_day_trade(PyObject* self, const Args& a);
Ref stock_multi_condition_day_trade(PyObject* self, const Args& a);

}  // namespace kavro::py

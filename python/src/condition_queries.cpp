// The smart-order queries and the cancellation as methods of Stock and Futopt: the time-slice,
// condition, day-trade and trailing-order queries, and cancel_condition_orders. Each converts its
// arguments in signature order (the first wrong one raises TypeError, nothing sent), runs the
// operation with the SDK mutex and the interpreter lock held (the operation sends and waits
// inside) and returns a CustomReturnType: a list of ConditionDetail, or the cancellation's
// advisory text as a str. The Stock methods query the stock account; the Futopt methods the
// market given, Future when none is.
#include "condition_queries.h"

#include "kavro/kavro_sdk/contract_query.h"
#include "model_classes.h"
#include "py_model.h"
#include "shared_sdk.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::py {

namespace {

namespace ops = kavro_sdk;
using kavro_sdk::ConditionMarket;
using kavro_sdk::KavroSdk;

// Common tail of the queries: with_sdk runs the operation on the SDK that operation_sdk finds for
// self, and model_result turns its outcome into the Python result. The operations passed in
// capture their caller's locals by reference and move out of them, so each must run during this
// call and no more than once.
template <typename Operation>
Ref details(PyObject* self, Operation&& operation) {
  return model_result(with_sdk(operation_sdk(self), std::forward<Operation>(operation)));
}

// The Futopt methods always name a market.
ConditionMarket market_argument(const Args& a, std::size_t position) {
  // An omitted market becomes Future, so the result is never empty. An empty ConditionMarket is
  // what the bodies below pass for Stock, and they do so without calling this.
  return a.opt<FutOptConditionMarketType>(position).value_or(FutOptConditionMarketType::Future);
}

// --- the arguments of each method, in signature order, with the market (none for Stock) ---

Ref time_slice_order(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto batch_no = a.get<std::string>(1);
  // The Stock signature ends at batch_no and has no position 2, so the market is read only when
  // futopt is true.
  const ConditionMarket market = futopt ? market_argument(a, 2) : std::nullopt;
  return details(self, [&](KavroSdk& sdk) {
    return ops::query_time_slice_order(sdk, std::move(account), std::move(batch_no), market);
  });
}

Ref condition_history(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto start_date = a.get<std::string>(1);
  auto end_date = a.get<std::string>(2);
  const ConditionMarket market = futopt ? market_argument(a, 3) : std::nullopt;
  // In the Futopt signature market_type comes before history_type and pushes it from position 3 to
  // 4. Read at 3, a Futopt call's market would be taken for a history type. When omitted it stays
  // empty and is passed on that way.
  const auto history_type = a.opt<HistoryStatus>(futopt ? 4 : 3);
  return details(self, [&](KavroSdk& sdk) {
    return ops::query_condition_history_all(sdk, std::move(account), std::move(start_date),
                                            std::move(end_date), market, history_type);
  });
}

Ref condition_order(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  const ConditionMarket market = futopt ? market_argument(a, 1) : std::nullopt;
  // The same shift as in condition_history: position 1 for Stock, 2 for Futopt, where 1 holds the
  // market. An omitted status is passed on empty, not replaced by a default.
  const auto condition_status = a.opt<ConditionStatus>(futopt ? 2 : 1);
  return details(self, [&](KavroSdk& sdk) {
    return ops::query_condition_order(sdk, std::move(account), market, condition_status);
  });
}

Ref cancel_condition_orders(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto guid = a.get<std::string>(1);
  const ConditionMarket market = futopt ? market_argument(a, 2) : std::nullopt;
  // This does not go through details because a success here is plain text, not a model; the
  // outcome is unpacked by hand below.
  auto outcome = with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return ops::cancel_condition_order(sdk, std::move(account), std::move(guid), market);
  });
  // A failed cancellation is returned as a failure result, not raised, so a Python caller has to
  // look at the result. The check must also come before the dereference in the next line.
  if (!outcome) return failure_result(outcome.error());
  return success_result(Convert<std::string>::to(*outcome));
}

Ref condition_order_by_id(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto guid = a.get<std::string>(1);
  const ConditionMarket market = futopt ? market_argument(a, 2) : std::nullopt;
  return details(self, [&](KavroSdk& sdk) {
    return ops::query_condition_by_guid(sdk, std::move(account), std::move(guid), market);
  });
}

// Takes no futopt flag and names no market: only the Stock table has a row for it, so it is given
// to fastcall directly instead of through on.
Ref condition_daytrade_by_id(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto guid = a.get<std::string>(1);
  return details(self, [&](KavroSdk& sdk) {
    return ops::query_condition_daytrade_by_guid(sdk, std::move(account), std::move(guid));
  });
}

Ref trail_order(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  const ConditionMarket market = futopt ? market_argument(a, 1) : std::nullopt;
  return details(self,
                 [&](KavroSdk& sdk) { return ops::query_trail_order(sdk, std::move(account), market); });
}

Ref trail_history(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto start_date = a.get<std::string>(1);
  auto end_date = a.get<std::string>(2);
  // The market follows both dates, so it is at position 3.
  const ConditionMarket market = futopt ? market_argument(a, 3) : std::nullopt;
  return details(self, [&](KavroSdk& sdk) {
    return ops::query_trail_order_history(sdk, std::move(account), std::move(start_date), std::move(end_date),
                                          market);
  });
}

// The fastcall trampolines take plain functions: one per class and method.
template <Ref (*Method)(PyObject*, const Args&, bool), bool Futopt>
Ref on(PyObject* self, const Args& a) {
  // Futopt is a template argument, so on<trail_order, false> and on<trail_order, true> are two
  // separate functions without a third parameter, sharing one body.
  return Method(self, a, Futopt);
}

// The index of a name in these lists is the position its body reads: batch_no is at 1, hence
// a.get<std::string>(1). A list and the positions in its body must change together; the compiler
// does not connect them.
constexpr std::string_view kBatchParams[] = {"account", "batch_no"};
constexpr std::string_view kFutoptBatchParams[] = {"account", "batch_no", "market_type"};
constexpr std::string_view kHistoryParams[] = {"account", "start_date", "end_date", "history_type"};
constexpr std::string_view kFutoptHistoryParams[] = {"account", "start_date", "end_date", "market_type",
                                                     "history_type"};
constexpr std::string_view kStatusParams[] = {"account", "condition_status"};
constexpr std::string_view kFutoptStatusParams[] = {"account", "market_type", "condition_status"};
constexpr std::string_view kGuidParams[] = {"account", "guid"};
constexpr std::string_view kFutoptGuidParams[] = {"account", "guid", "market_type"};
constexpr std::string_view kFutoptAccountParams[] = {"account", "market_type"};
constexpr std::string_view kDatesParams[] = {"account", "start_date", "end_date"};
constexpr std::string_view kFutoptDatesParams[] = {"account", "start_date", "end_date", "market_type"};

// The number counts the leading required parameters: kStockHistory has 3 of 4, so history_type may
// be left out. It has to agree with the body, which uses get for the required positions and opt
// for the rest.
constexpr Signature kStockTimeSlice{"Stock.get_time_slice_order", kBatchParams, 2};
constexpr Signature kStockHistory{"Stock.get_condition_history", kHistoryParams, 3};
constexpr Signature kStockConditionOrder{"Stock.get_condition_order", kStatusParams, 1};
constexpr Signature kStockCancel{"Stock.cancel_condition_orders", kGuidParams, 2};
constexpr Signature kStockById{"Stock.get_condition_order_by_id", kGuidParams, 2};
constexpr Signature kStockDaytradeById{"Stock.get_condition_daytrade_by_id", kGuidParams, 2};
constexpr Signature kStockTrailOrder{"Stock.get_trail_order", kAccountParams, 1};
constexpr Signature kStockTrailHistory{"Stock.get_trail_history", kDatesParams, 3};

// The added market_type is optional, so the required counts equal those of the Stock signatures.
constexpr Signature kFutoptTimeSlice{"Futopt.get_time_slice_order", kFutoptBatchParams, 2};
constexpr Signature kFutoptHistory{"Futopt.get_condition_history", kFutoptHistoryParams, 3};
constexpr Signature kFutoptConditionOrder{"Futopt.get_condition_order", kFutoptStatusParams, 1};
constexpr Signature kFutoptCancel{"Futopt.cancel_condition_orders", kFutoptGuidParams, 2};
constexpr Signature kFutoptById{"Futopt.get_condition_order_by_id", kFutoptGuidParams, 2};
constexpr Signature kFutoptTrailOrder{"Futopt.get_trail_order", kFutoptAccountParams, 1};
constexpr Signature kFutoptTrailHistory{"Futopt.get_trail_history", kFutoptDatesParams, 3};

// Each row names its signature twice, once as the row's own pointer and once as the template
// argument fastcall works with; the two must be the same object.
constexpr Method kStockQueryMethods[] = {
    {&kStockTimeSlice, &fastcall<kStockTimeSlice, on<time_slice_order, false>>},
    {&kStockHistory, &fastcall<kStockHistory, on<condition_history, false>>},
    {&kStockConditionOrder, &fastcall<kStockConditionOrder, on<condition_order, false>>},
    {&kStockCancel, &fastcall<kStockCancel, on<cancel_condition_orders, false>>},
    {&kStockById, &fastcall<kStockById, on<condition_order_by_id, false>>},
    {&kStockDaytradeById, &fastcall<kStockDaytradeById, condition_daytrade_by_id>},
    {&kStockTrailOrder, &fastcall<kStockTrailOrder, on<trail_order, false>>},
    {&kStockTrailHistory, &fastcall<kStockTrailHistory, on<trail_history, false>>},
};

constexpr Method kFutoptQueryMethods[] = {
    {&kFutoptTimeSlice, &fastcall<kFutoptTimeSlice, on<time_slice_order, true>>},
    {&kFutoptHistory, &fastcall<kFutoptHistory, on<condition_history, true>>},
    {&kFutoptConditionOrder, &fastcall<kFutoptConditionOrder, on<condition_order, true>>},
    {&kFutoptCancel, &fastcall<kFutoptCancel, on<cancel_condition_orders, true>>},
    {&kFutoptById, &fastcall<kFutoptById, on<condition_order_by_id, true>>},
    {&kFutoptTrailOrder, &fastcall<kFutoptTrailOrder, on<trail_order, true>>},
    {&kFutoptTrailHistory, &fastcall<kFutoptTrailHistory, on<trail_history, true>>},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run of the program.
std::span<const Method> stock_condition_query_methods() {
  return kStockQueryMethods;
}
std::span<const Method> futopt_condition_query_methods() {
  return kFutoptQueryMethods;
}

}  // namespace kavro::py

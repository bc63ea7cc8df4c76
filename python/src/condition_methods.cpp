/*
 * Turns the Python arguments of the condition-order methods into submissions and returns the
 * outcome as a Python result. A public function calls a helper that copies the arguments into a
 * plain argument struct, then passes submit a callable that builds the submission from that
 * struct. Arguments are read before submit is entered, so no Python value is converted while the
 * SDK mutex is held. The paired single and multi functions differ only in a flag that says whether
 * one Condition or a sequence is expected.
 */
#include "condition_methods.h"

#include "kavro/kavro_sdk/contract.h"
#include "model_classes.h"
#include "py_model.h"
#include "shared_sdk.h"

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace kavro::py {

namespace {

using namespace models::contract;
using kavro_sdk::ContractSubmission;
using kavro_sdk::KavroSdk;

// The submission made under the SDK mutex, then signed, sent and awaited without it.
template <typename Make>
Ref submit(PyObject* self, Make&& make) {
  // The KavroSdk reference is used only inside this callable; what follows works from the returned
  // submission alone, which is why it can run without the mutex.
  auto made = with_sdk(operation_sdk(self), [&](KavroSdk& sdk) { return make(sdk); });
  // On an error nothing is sent, and the error becomes the method's result.
  if (!made) return failure_result(made.error());
  return model_result(kavro_sdk::submit_contract(*made));
}

// The arguments the condition methods share, in signature order; `single` takes one Condition at
// position 4, otherwise a sequence of them.
template <typename Args_, typename Order, typename Wrapper>
Args_ common_arguments(const Args& a, bool single, std::size_t child_position) {
  Args_ out;
  out.account = core_account(a.get<LoginAccount>(0));
  out.start_date = a.get<std::string>(1);
  out.end_date = a.get<std::string>(2);
  out.stop_sign = a.get<StopSign>(3);
  if (single) {
    // A single Condition becomes a list of one, so the code that builds the submission sees the
    // same shape from both methods.
    out.conditions = {a.get<Condition>(4)};
  } else {
    out.conditions = a.get<std::vector<Condition>>(4);
  }
  out.order = a.get<Order>(5);
  // Only position 6 is read here. The stop methods pass 8, because their position 6 holds
  // stop_conditions; they read child_info themselves afterwards.
  if (child_position == 6) out.child_info = a.opt<Wrapper>(6);
  return out;
}

Ref stock_condition(PyObject* self, const Args& a, bool single) {
  auto args = common_arguments<kavro_sdk::StockConditionArgs, ConditionOrder, TPSLWrapper>(a, single, 6);
  // The callable moves out of the local args, so it is good for one run and must finish before
  // this function returns.
  return submit(self,
                [&](KavroSdk& sdk) { return kavro_sdk::make_place_contract_order(sdk, std::move(args)); });
}

Ref stock_condition_stop(PyObject* self, const Args& a, bool single) {
  auto args = common_arguments<kavro_sdk::StockConditionArgs, ConditionOrder, TPSLWrapper>(a, single, 8);
  auto stop_conditions = a.get<std::vector<Condition>>(6);
  // The Signature requires 7 parameters, so positions 7 and 8, the second list and child_info, may
  // be missing.
  auto second = a.opt<std::vector<Condition>>(7);
  args.child_info = a.opt<TPSLWrapper>(8);
  return submit(self, [&](KavroSdk& sdk) {
    return kavro_sdk::make_condition_stop_order(sdk, std::move(args), std::move(stop_conditions),
                                                std::move(second));
  });
}

Ref futopt_condition(PyObject* self, const Args& a, bool single) {
  auto args =
      common_arguments<kavro_sdk::FutOptConditionArgs, FutOptConditionOrder, FutOptTPSLWrapper>(a, single, 6);
  return submit(
      self, [&](KavroSdk& sdk) { return kavro_sdk::make_place_futopt_contract_order(sdk, std::move(args)); });
}

// Positions 0 to 3 and 5 match common_arguments, but position 4 is a SplitDescription instead of
// conditions, and there is no child_info.
template <typename Order>
kavro_sdk::TimeSliceArgs<Order> time_slice_arguments(const Args& a) {
  kavro_sdk::TimeSliceArgs<Order> out;
  out.account = core_account(a.get<LoginAccount>(0));
  out.start_date = a.get<std::string>(1);
  out.end_date = a.get<std::string>(2);
  out.stop_sign = a.get<StopSign>(3);
  out.split_description = a.get<SplitDescription>(4);
  out.order = a.get<Order>(5);
  return out;
}

// Does not use common_arguments because the positions differ: there are no start and end dates,
// stop_sign moves to 1, end_time is at 2 and the conditions are at 3.
Ref stock_condition_day_trade(PyObject* self, const Args& a, bool single) {
  kavro_sdk::DayTradeArgs args;
  args.account = core_account(a.get<LoginAccount>(0));
  args.stop_sign = a.get<StopSign>(1);
  args.end_time = a.get<std::string>(2);
  if (single) {
    args.conditions = {a.get<Condition>(3)};
  } else {
    args.conditions = a.get<std::vector<Condition>>(3);
  }
  args.order = a.get<ConditionOrder>(4);
  args.day_trade = a.get<ConditionDayTrade>(5);
  args.child_info = a.opt<TPSLWrapper>(6);
  args.fix_session = a.opt<bool>(7);
  return submit(self,
                [&](KavroSdk& sdk) { return kavro_sdk::make_condition_daytrade(sdk, std::move(args)); });
}

}  // namespace

Ref stock_single_condition(PyObject* self, const Args& a) {
  return stock_condition(self, a, true);
}
Ref stock_multi_condition(PyObject* self, const Args& a) {
  return stock_condition(self, a, false);
}
Ref stock_single_condition_stop(PyObject* self, const Args& a) {
  return stock_condition_stop(self, a, true);
}
Ref stock_multi_condition_stop(PyObject* self, const Args& a) {
  return stock_condition_stop(self, a, false);
}
Ref futopt_single_condition(PyObject* self, const Args& a) {
  return futopt_condition(self, a, true);
}
Ref futopt_multi_condition(PyObject* self, const Args& a) {
  return futopt_condition(self, a, false);
}

// The template argument decides which order class is accepted at position 5.
Ref stock_time_slice_order(PyObject* self, const Args& a) {
  auto args = time_slice_arguments<ConditionOrder>(a);
  return submit(self, [&](KavroSdk& sdk) { return kavro_sdk::make_time_slice_order(sdk, std::move(args)); });
}
Ref futopt_time_slice_order(PyObject* self, const Args& a) {
  auto args = time_slice_arguments<FutOptConditionOrder>(a);
  return submit(self,
                [&](KavroSdk& sdk) { return kavro_sdk::make_futopt_time_slice_order(sdk, std::move(args)); });
}
Ref stock_single_condition_day_trade(PyObject* self, const Args& a) {
  return stock_condition_day_trade(self, a, true);
}
Ref stock_multi_condition_day_trade(PyObject* self, const Args& a) {
  return stock_condition_day_trade(self, a, false);
}

}  // namespace kavro::py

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
  auto made = with_sdk(operation_sdk(self), [&](KavroSdk& sdk) { return make(sdk); });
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
    out.conditions = {a.get<Condition>(4)};
  } else {
    out.conditions = a.get<std::vector<Condition>>(4);
  }
  out.order = a.get<Order>(5);
  if (child_position == 6) out.child_info = a.opt<Wrapper>(6);
  return out;
}

Ref stock_condition(PyObject* self, const Args& a, bool single) {
  auto args = common_arguments<kavro_sdk::StockConditionArgs, ConditionOrder, TPSLWrapper>(a, single, 6);
  return submit(self,
                [&](KavroSdk& sdk) { return kavro_sdk::make_place_contract_order(sdk, std::move(args)); });
}

Ref stock_condition_stop(PyObject* self, const Args& a, bool single) {
  auto args = common_arguments<kavro_sdk::StockConditionArgs, ConditionOrder, TPSLWrapper>(a, single, 8);
  auto stop_conditions = a.get<std::vector<Condition>>(6);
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

}  // namespace kavro::py

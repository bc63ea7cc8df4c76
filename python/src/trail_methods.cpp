/*
 * Builds and submits trailing-profit orders for two classes through one template, which the order
 * type and the maker function adapt to each. The maker runs inside with_sdk; the submission it
 * returns is sent after that section ends.
 */
#include "trail_methods.h"

#include "kavro/kavro_sdk/trail_profit.h"
#include "model_classes.h"
#include "py_model.h"
#include "shared_sdk.h"

#include <utility>

namespace kavro::py {

namespace {

using kavro_sdk::KavroSdk;

// Arguments converted in signature order, so the first wrong one is the one named; nothing is
// locked before.
template <typename Order, typename Make>
Ref trail_profit(PyObject* self, const Args& a, Make make) {
  // Braces evaluate their initializers left to right; a parenthesized call would leave the order
  // open.
  kavro_sdk::TrailArgs<Order> args{core_account(a.get<LoginAccount>(0)), a.get<std::string>(1),
                                   a.get<std::string>(2), a.get<StopSign>(3), a.get<Order>(4)};
  auto made = with_sdk(operation_sdk(self), [&](KavroSdk& sdk) { return make(sdk, std::move(args)); });
  if (!made) return failure_result(made.error());
  return model_result(kavro_sdk::submit_contract(*made));
}

}  // namespace

Ref stock_trail_profit(PyObject* self, const Args& a) {
  return trail_profit<models::trail::TrailOrder>(self, a, &kavro_sdk::make_trail_profit_order);
}

Ref futopt_trail_profit(PyObject* self, const Args& a) {
  return trail_profit<models::trail::FutOptTrailOrder>(self, a, &kavro_sdk::make_futopt_trail_profit_order);
}

}  // namespace kavro::py

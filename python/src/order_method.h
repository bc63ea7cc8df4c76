#pragma once
// The order-changing methods of the operation classes, each one row of a method table: its
// signature, the tag of its timing line, the reader of its arguments and the core operation that
// makes its signed command. Rows of Stock and Futopt: place_order, cancel_order, modify_price,
// modify_quantity / modify_lot and the batch forms (account, <input>, unblock=None; a batch:
// account, orders), and the smart-order submissions and cancellation (single_condition,
// multi_condition, single_condition_stop, multi_condition_stop, single_condition_day_trade,
// multi_condition_day_trade, time_slice_order, trail_profit, cancel_condition_orders).
//
// A call converts its arguments with the interpreter lock, then releases it once around the whole
// core order path (kavro/kavro_sdk/order_command.h: checks and command under the SDK mutex,
// signature and wait without it, send under the connector mutex) and takes it back only to wrap
// the outcome into a CustomReturnType. So several Python threads placing orders on one CoreSDK
// sign at the same time and wait for their replies at the same time.
//
// Locks: a thread in an order-changing method never holds the SDK mutex or the connector mutex
// while it waits for the interpreter lock or for a reply, and never holds both mutexes at once.

#include "glue/gil.h"
#include "kavro/kavro_sdk/order_command.h"
#include "py_model.h"
#include "shared_sdk.h"

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::py {

// One order-changing method. `arguments` converts the call's arguments in signature order with
// the interpreter lock held (the first wrong one raises TypeError, nothing is locked or sent);
// `command(sdk, arguments)` is the core operation, run under the SDK mutex without the interpreter
// lock.
template <typename Arguments, typename Result>
struct OrderMethod {
  using ArgumentsType = Arguments;
  using ResultType = Result;
  Signature signature;
  std::string_view tag;  // starts the timing line and the interrupted call's warning: "[place_order]: "
  Arguments (*arguments)(const Args&);
  std::expected<kavro_sdk::OrderCommand<Result>, GeneralError> (*command)(kavro_sdk::KavroSdk&, Arguments);
};

// The arguments of a single-order or batch method: the account, the method's input, and unblock
// (the third parameter of the single-order methods; a batch has none and is never unblocked).
template <typename Input>
struct OrderArguments {
  models::auth::Account account;
  Input input;
  bool unblock = false;
};

template <typename Input>
OrderArguments<Input> order_arguments(const Args& a) {
  OrderArguments<Input> out{account_argument(a), a.get<Input>(1)};
  out.unblock = a.opt<bool>(2).value_or(false);
  return out;
}

// A single-order operation `Operation(sdk, account, input, unblock)` as the command of a row.
template <auto Operation, typename Input>
auto single_order(kavro_sdk::KavroSdk& sdk, OrderArguments<Input> a) {
  return Operation(sdk, a.account, std::move(a.input), a.unblock);
}

// A batch operation `Operation(sdk, account, entries)` as the command of a row.
template <auto Operation, typename Entry>
auto batch_order(kavro_sdk::KavroSdk& sdk, OrderArguments<std::vector<Entry>> a) {
  return Operation(sdk, a.account, std::move(a.input));
}

// A successful cancellation hands back the service's advisory text.
inline Ref order_result(std::expected<std::string, GeneralError> outcome) {
  return built_result([&] {
    if (!outcome) return failure_result(outcome.error());
    return success_result(Convert<std::string>::to(*outcome));
  });
}
template <typename Outcome>
Ref order_result(Outcome outcome) {
  return model_result(std::move(outcome));
}

// The body of an OrderMethod row.
template <const auto& Row>
Ref order_method(PyObject* self, const Args& a) {
  using RowType = std::remove_cvref_t<decltype(Row)>;
  auto arguments = Row.arguments(a);
  SharedSdk& shared = operation_sdk(self);
  using Outcome = std::expected<typename RowType::ResultType, GeneralError>;
  const auto send = [&](const methods::StateChangingCall& changing) {
    return without_gil([&] {
      return kavro_sdk::run_order<typename RowType::ResultType>(
          shared.mutex, *shared.sdk, Row.tag, changing,
          [&](kavro_sdk::KavroSdk& sdk) { return Row.command(sdk, std::move(arguments)); });
    });
  };
  return order_result(
      unless_inherited<Outcome>(shared, methods::StateChangingCall(Row.signature.qualname), send));
}

// The METH_FASTCALL trampoline of a row: fastcall<Row.signature, order_method<Row>>, written out
// because clang 16 takes no reference to a subobject (the row's signature) as a template argument.
template <const auto& Row>
PyObject* order_method_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] { return order_method<Row>(self, bind(Row.signature, args, nargs, kwnames)); });
}

// The method table entry of a row.
template <const auto& Row>
constexpr Method order_method_entry(std::string_view doc = {}) {
  return {&Row.signature, &order_method_call<Row>, doc};
}

}  // namespace kavro::py

#pragma once
// The order-changing methods of the operation classes (Stock and Futopt: place_order,
// cancel_order, modify_price, modify_quantity / modify_lot, and the batch forms), each one row of
// a method table: its signature (account, <input>, unblock=False; a batch: account, orders), the
// tag of its timing line and the core operation that makes its signed command.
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
#include <type_traits>
#include <utility>
#include <vector>

namespace kavro::py {

// One order-changing method: `command(sdk, account, input, unblock)` is the core operation.
template <typename Input, typename Result>
struct OrderMethod {
  using InputType = Input;
  using ResultType = Result;
  Signature signature;
  std::string_view tag;  // starts the timing line: "[place_order]: "
  std::expected<kavro_sdk::OrderCommand<Result>, GeneralError> (*command)(kavro_sdk::KavroSdk&,
                                                                          const models::auth::Account&, Input,
                                                                          bool);
};

inline bool unblock_argument(const Args& a) {
  return a.opt<bool>(2).value_or(false);
}

// The body of an OrderMethod row (bound with fastcall<Row.signature, order_method<Row>>).
template <const auto& Row>
Ref order_method(PyObject* self, const Args& a) {
  using RowType = std::remove_cvref_t<decltype(Row)>;
  const auto account = account_argument(a);
  auto input = a.get<std::remove_cvref_t<typename RowType::InputType>>(1);
  const bool unblock = Row.signature.params.size() > 2 && unblock_argument(a);
  SharedSdk& shared = operation_sdk(self);
  auto outcome = without_gil([&] {
    return kavro_sdk::run_order<typename RowType::ResultType>(
        shared.mutex, *shared.sdk, Row.tag,
        [&](kavro_sdk::KavroSdk& sdk) { return Row.command(sdk, account, std::move(input), unblock); });
  });
  return model_result(std::move(outcome));
}

// A batch operation `Operation(sdk, account, entries)` as the command of a row; a batch has no
// unblock mode.
template <auto Operation, typename Entry>
auto batch_row(kavro_sdk::KavroSdk& sdk, const models::auth::Account& account, std::vector<Entry> entries,
               bool) {
  return Operation(sdk, account, std::move(entries));
}

// The METH_FASTCALL trampoline of a row: fastcall<Row.signature, order_method<Row>>, written out
// because clang 16 takes no reference to a subobject (the row's signature) as a template argument.
template <const auto& Row>
PyObject* order_method_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] { return order_method<Row>(self, bind(Row.signature, args, nargs, kwnames)); });
}

// The method table entry of a row.
template <const auto& Row>
constexpr Method order_method_entry(std::string_view doc) {
  return {&Row.signature, &order_method_call<Row>, doc};
}

}  // namespace kavro::py

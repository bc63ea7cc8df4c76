#pragma once
// Wrapping the core's records into Python objects: one mechanism for every result class.
//
// new_py_model(record) moves the record into a new object of its Python class (the class is made
// on first use) and returns the new reference; new_py_model_list(records) makes a new list of such
// objects in the records' order (an empty list for no records). The caller holds the interpreter
// lock. Neither returns a Python error: a class that cannot be made or an object that cannot be
// allocated is an internal fault (kavro::py::Fault), which the boundary raises as PanicException.
//
// A record joins by declaring its class (glue/record_class.h): ModelClass<R>.

#include "glue/record_class.h"
#include "kavro/methods/method_call.h"
#include "kavro/models/auth/account.h"
#include "vocabulary/error.h"

#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavro::py {

template <PyModel R>
Ref new_py_model(R record) {
  return new_model<R>(std::move(record));
}

template <PyModel R>
Ref new_py_model_list(std::vector<R> records) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(records.size()));
  if (list == nullptr) detail::fail_allocation();
  Ref out = Ref::steal(list);
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), new_model<R>(std::move(records[i])).release());
  }
  return out;
}

// --- CustomReturnType: the outcome of every Python operation that can fail without raising ---
//
// Immutable from Python: is_success (bool), message (a new str on every read, or None) and data
// (the stored object itself). is_success True goes with message None, False with data None. str
// and repr give "Result {\n  is_success: ..,\n  message: ..,\n  data: <str(data)>\n}". The object
// takes part in garbage collection (data may refer back to whatever holds the result).

// A new CustomReturnType taking `data` over. Failing to allocate is an internal fault.
Ref new_custom_return_type(bool is_success, std::optional<std::string> message, Ref data);
// Success with `data`, or failure with the error's display text.
inline Ref success_result(Ref data) {
  return new_custom_return_type(true, std::nullopt, std::move(data));
}
inline Ref failure_result(const GeneralError& error) {
  return new_custom_return_type(false, error.display(), Ref::none());
}
// The class, made on first use.
PyTypeObject* custom_return_type_type();

// --- A result that cannot be built ---
//
// A call's result that the interpreter has no memory for is a fault (PanicException) that says so
// and what became of the call: "MemoryError: " followed, for a call that handed a request that
// changes state to the gateway (an order, a modification, a cancellation, a reservation, a
// transfer, a conditional order), by the outcome-unknown text (the gateway may have carried it
// out), else by "the reply could not be made into its result".
namespace detail {
// The calling thread's count of state-changing requests handed over (methods::
// state_changes_handed_over) as its latest call of an SDK object began.
inline thread_local std::uint64_t t_state_changes_at_call = 0;
[[noreturn]] void fail_result_allocation();
}  // namespace detail

// Notes that a call of an SDK object begins on the calling thread.
inline void note_sdk_call_begins() noexcept {
  detail::t_state_changes_at_call = methods::state_changes_handed_over();
}

// `build()`, the result of the calling thread's latest call of an SDK object (interpreter lock
// held); no memory for it is the fault above.
template <typename Build>
Ref built_result(Build&& build) {
  try {
    return build();
  } catch (const AllocationFault&) {
    detail::fail_result_allocation();
  } catch (const std::bad_alloc&) {
    detail::fail_result_allocation();
  } catch (const ErrorAlreadySet&) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError) == 0) throw;
    PyErr_Clear();
    detail::fail_result_allocation();
  }
}

// The CustomReturnType of an operation's outcome: one new result object, or a new list of them in
// result order; a failure carries the error's display text (interpreter lock held).
template <PyModel R>
Ref model_result(std::expected<R, GeneralError> outcome) {
  return built_result([&] {
    if (!outcome) return failure_result(outcome.error());
    return success_result(new_py_model(std::move(*outcome)));
  });
}
template <PyModel R>
Ref model_result(std::expected<std::vector<R>, GeneralError> outcome) {
  return built_result([&] {
    if (!outcome) return failure_result(outcome.error());
    return success_result(new_py_model_list(std::move(*outcome)));
  });
}

// --- The login Account: one per trading account of the user ---
//
// A copy of the core's account record with its fields in the order the Python class shows them.
// The attributes (name, account, branch_no, account_type) are read-only texts; str and repr give
// the multi-line text form. The operation classes take it back as their account argument
// (Convert<LoginAccount>::from, then core_account()).
struct LoginAccount {
  std::string name;
  std::string branch_no;
  std::string account;
  std::string account_type;
};

LoginAccount login_account(const models::auth::Account& account);
models::auth::Account core_account(const LoginAccount& account);

template <>
struct ModelClass<LoginAccount> {
  static const TypeDef& def();
};

}  // namespace kavro::py

namespace kavro::util {

template <>
inline constexpr auto kRecord<py::LoginAccount> = RecordInfo{"Account"};
template <>
inline constexpr auto kFields<py::LoginAccount> = FieldList{
    attr("name", &py::LoginAccount::name),
    attr("branch_no", &py::LoginAccount::branch_no),
    attr("account", &py::LoginAccount::account),
    attr("account_type", &py::LoginAccount::account_type),
};

}  // namespace kavro::util

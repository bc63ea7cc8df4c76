/*
 * Defines the Python classes for an operation's outcome, the login account and the stock order
 * input. The outcome class is written by hand, because its data may form reference cycles:
 * allocation, garbage collection, text form and deallocation here must agree on which fields are
 * set. The account and order classes instead fill in a TypeDef, made on first use, over the shared
 * record machinery. When memory for a result runs out, the fault's text depends on a per-thread
 * count noted as the SDK call began.
 */
#include "py_model.h"

#include "class_docs.h"
#include "model_classes.h"

#include <fmt/format.h>

#include <new>
#include <string>

namespace kavro::py {

// --- CustomReturnType ---

namespace {

// The object head comes first, so as_result can cast between the two pointers. The message is a
// C++ object in memory that Python allocates, so it is constructed and destroyed by hand.
struct CustomReturnObject {
  PyObject_HEAD bool is_success;
  std::optional<std::string> message;
  PyObject* data;  // owned; nullptr only after the collector cleared it
};

CustomReturnObject* as_result(PyObject* self) {
  return reinterpret_cast<CustomReturnObject*>(self);
}

PyObject* get_is_success(PyObject* self, void*) {
  return boundary([&] { return to_python(as_result(self)->is_success); });
}

PyObject* get_message(PyObject* self, void*) {
  return boundary([&] { return to_python(as_result(self)->message); });
}

PyObject* get_data(PyObject* self, void*) {
  // After result_clear the field is nullptr, which Python must not receive as an object, so the
  // getter gives None.
  return boundary(
      [&] { return Ref::borrow(as_result(self)->data != nullptr ? as_result(self)->data : Py_None); });
}

// str(data) for the text form. A data object whose str raises is reported on the unraisable hook
// and shown by its type's name instead; the text form itself never raises.
std::string data_text(PyObject* data) {
  if (data == nullptr) return "None";
  if (Ref text = Ref::steal(PyObject_Str(data))) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size)) return std::string(utf8, size);
  }
  // Reached with an exception set, either by str itself or by text that has no UTF-8 form, such as
  // a lone surrogate. Reporting it also clears it, so the name lookup below starts without a
  // pending error.
  PyErr_WriteUnraisable(data);
  if (Ref name = Ref::steal(PyType_GetName(Py_TYPE(data)))) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return fmt::format("<unprintable {} object>", std::string_view(utf8, size));
    }
  }
  // The name lookup or its conversion failed and left an exception set, which must not stay
  // pending while the text is returned as a success.
  PyErr_Clear();
  return "<unprintable object>";
}

PyObject* result_text(PyObject* self) {
  return boundary([&] {
    auto* result = as_result(self);
    // Doubled braces print as single ones. Success with no message and data 5 gives "is_success:
    // True", "message: None" and "data: 5" on lines of their own.
    const std::string text = fmt::format(
        "Result {{\n  is_success: {},\n  message: {},\n  data: {}\n}}", result->is_success ? "True" : "False",
        result->message ? std::string_view(*result->message) : std::string_view("None"),
        data_text(result->data));
    return to_str(text);
  });
}

int result_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance holds a reference to its heap type, so the collector must see that edge as well as
  // data.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_result(self)->data);
  return 0;
}

int result_clear(PyObject* self) {
  // Py_CLEAR empties the field before it drops the reference, so code run by that drop finds
  // nullptr and not a dying object.
  Py_CLEAR(as_result(self)->data);
  return 0;
}

void result_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Untracking comes first: dropping data can run Python code and start a collection, which must
  // not traverse a half-destroyed object.
  PyObject_GC_UnTrack(self);
  auto* result = as_result(self);
  Py_CLEAR(result->data);
  result->message.~optional();
  type->tp_free(self);
  // The type's reference goes last, from the saved pointer, since self is already freed.
  Py_DECREF(type);
}

constexpr PyGetSetDef kResultAttributes[] = {
    {"is_success", &get_is_success, nullptr, nullptr, nullptr},
    {"data", &get_data, nullptr, nullptr, nullptr},
    {"message", &get_message, nullptr, nullptr, nullptr},
};

const PyType_Slot kResultSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&result_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&result_clear)},
};

const TypeDef kCustomReturnType{
    .name = "CustomReturnType",
    .basicsize = sizeof(CustomReturnObject),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .dealloc = &result_dealloc,
    .repr = &result_text,
    .str = &result_text,
    .attributes = kResultAttributes,
    .extra_slots = kResultSlots,
};

}  // namespace

namespace detail {
[[noreturn]] void fail_result_allocation() {
  constexpr std::string_view kUnbuiltReplyText = "the reply could not be made into its result";
  // With a count of 4 at the call's start, 5 now means that a state-changing request went out and
  // the outcome is unknown; still 4 means that only the reply was lost.
  const bool changed_state = methods::state_changes_handed_over() != t_state_changes_at_call;
  throw Fault(fmt::format("MemoryError: {}", changed_state ? kOutcomeUnknownText : kUnbuiltReplyText));
}
}  // namespace detail

PyTypeObject* custom_return_type_type() {
  return type_object(kCustomReturnType);
}

Ref new_custom_return_type(bool is_success, std::optional<std::string> message, Ref data) {
  PyTypeObject* type = nullptr;
  try {
    type = custom_return_type_type();
  } catch (const ErrorAlreadySet&) {
    detail::fail_type_creation(kCustomReturnType.name);
  }
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) detail::fail_allocation();
  auto* result = as_result(object);
  result->is_success = is_success;
  // tp_alloc runs no C++ constructor, so the optional is built in place; assigning to it would use
  // an object that does not exist yet.
  new (&result->message) std::optional<std::string>(std::move(message));
  result->data = data.release();
  // An empty Ref is stored as None, which keeps nullptr for the cleared state alone.
  if (result->data == nullptr) result->data = Ref::none().release();
  return Ref::steal(object);
}

// --- The login Account ---

LoginAccount login_account(const models::auth::Account& account) {
  // Both records are filled by position and their orders differ: name is first here and last in
  // core_account. All are texts, so a swap would still compile.
  return LoginAccount{account.name, account.branch_no, account.account, account.account_type};
}

models::auth::Account core_account(const LoginAccount& account) {
  return models::auth::Account{account.branch_no, account.account, account.account_type, account.name};
}

namespace {

constexpr PyGetSetDef kLoginAccountAttributes[] = {
    attribute<&LoginAccount::name>("name"),
    attribute<&LoginAccount::account>("account"),
    attribute<&LoginAccount::branch_no>("branch_no"),
    attribute<&LoginAccount::account_type>("account_type"),
};

}  // namespace

const TypeDef& ModelClass<LoginAccount>::def() {
  // The static is built once, on the first call, and the returned reference stays valid
  // afterwards.
  static const TypeDef def = [] {
    TypeDef d = model_def<LoginAccount>("Account");
    d.doc = docs::kLoginAccount;
    d.attributes = kLoginAccountAttributes;
    d.repr = &detail::record_repr<LoginAccount>;
    d.str = &detail::record_repr<LoginAccount>;
    return d;
  }();
  return def;
}

// --- The stock order input, `Order` ---

namespace {

using models::stock::OrderInput;

// Positions 0 to 6 are read with get and 7 and 8 with opt, so price and user_def may be left
// without a value.
Ref order_new(PyTypeObject* type, const Args& a) {
  // Converted in the order of the signature, so that the first wrong argument is the one refused.
  OrderInput input;
  input.buy_sell = a.get<BSAction>(0);
  input.symbol = a.get<std::string>(1);
  input.quantity = a.get<std::int64_t>(2);
  input.market_type = a.get<MarketType>(3);
  input.price_type = a.get<PriceType>(4);
  input.time_in_force = a.get<TimeInForce>(5);
  input.order_type = a.get<OrderType>(6);
  input.price = a.opt<std::string>(7);
  input.user_def = a.opt<std::string>(8);
  return adopt_record<OrderInput>(type, std::move(input));
}

}  // namespace

const TypeDef& ModelClass<OrderInput>::def() {
  static const TypeDef def = [] {
    TypeDef d = model_def<OrderInput>("Order");
    d.constructor = &docs::kOrderNew;
    d.construct = &constructor<docs::kOrderNew, order_new>;
    d.repr = &detail::record_repr<OrderInput>;
    d.str = &detail::record_repr<OrderInput>;
    return d;
  }();
  return def;
}

}  // namespace kavro::py

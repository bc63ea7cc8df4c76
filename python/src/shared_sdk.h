#pragma once
// The SDK object of one CoreSDK, shared with the operation objects (Stock, Futopt, Accounting,
// FutoptAccounting) taken from its attributes.
//
// SharedSdk is the KavroSdk behind one mutex (the SDK mutex), reference-counted: the KavroSdk,
// and with it the gateway connection, lives while the CoreSDK or any operation object taken from
// it lives. Every SDK call from Python holds the SDK mutex for the call, so one CoreSDK runs one
// operation at a time (the order path holds it only for the checks and the command).
// A fault (a C++ exception) inside a call poisons the SDK mutex: every later call raises
// PanicException rather than work on an SDK object that the faulted call left half updated. A
// failure of the system (a descriptor, memory, a thread that it refused) is the call's error instead:
// the core returns it as the call's error value, and one that is thrown before the call changed the
// SDK object poisons nothing (glue/poisoning_mutex.h).
//
// The lock order of the process, the interpreter lock included (outermost first; each file names
// the order among its own mutexes):
//   1. the SDK mutex of a CoreSDK (here);
//   2. its connector mutex (kavro/kavro_sdk/kavro_sdk.h): taken under the SDK mutex, or alone by an
//      order for its send;
//   3. the interpreter lock;
//   4. the core mutexes (util::CoreMutex, util/core_lock.h): the connector's and the connection's,
//      the SDK object's leaves, the channels', the log's, and this layer's callback registry and
//      dispatcher handle (callback.h).
// A thread may take a lock while it holds only locks above it, with one exception: a thread that
// holds the interpreter lock never waits for the SDK or connector mutex, it releases the
// interpreter lock first (with_sdk, and the order path of order_method.h) and takes it back only
// after it has let them go. A thread that holds a core mutex takes none of 1 to 3. The library's
// own code on its threads (connection I/O and handler, event listener, callback dispatcher, log
// writer, name lookup) never takes 1 or 2: a reply, a push or an event reaches its waiter or its
// channel without them. A program's callable, which runs on the callback dispatcher, may call its
// CoreSDK as any Python thread may: it then releases the interpreter lock and takes 1 (and 2), so
// it waits for a call in progress on that CoreSDK (a query or a login holds both for its whole
// wait), and every callback behind it waits as long. That wait ends with the call it waits for,
// which needs neither the interpreter lock nor the dispatcher. So a call that waits for the gateway
// (a query, a login, an order) never stops other Python threads or signal handlers, nor the
// callback dispatcher unless a callable calls into the same CoreSDK meanwhile; and the check
// between the slices of a wait on the main thread (glue/gil.h), which takes the interpreter lock
// and runs the signal handlers, may run while its thread holds 1 and 2 but never while it holds a
// core mutex (a sliced condition-variable wait releases its own for it; the builds with assertions
// on check it). The signal handlers themselves then run with the interrupted call's SDK and
// connector mutexes held: a handler that calls the same CoreSDK through a method that takes the
// SDK mutex raises RuntimeError (glue/poisoning_mutex.h), shutdown() (which takes neither) works,
// and a handler that waits for another thread's call on it would wait for ever.

#include "glue/args.h"
#include "glue/gil.h"
#include "glue/poisoning_mutex.h"
#include "glue/type.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/method_call.h"
#include "py_model.h"

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/process_fork.h"

namespace kavro::py {

struct SharedSdk {
  explicit SharedSdk(std::unique_ptr<kavro_sdk::KavroSdk> sdk) : sdk(std::move(sdk)) {}
  PoisoningMutex mutex;
  const std::unique_ptr<kavro_sdk::KavroSdk> sdk;  // the object is guarded by mutex
  // Inherited by a fork()'s child that runs now: the SDK object's connection and threads are the
  // parent's, and its mutexes may be held by threads that the child does not have. Every call fails
  // at once with the closed-connection text, taking no lock.
  const util::ProcessMark process;
};

template <typename T>
inline constexpr bool kIsExpected = false;
template <typename T>
inline constexpr bool kIsExpected<std::expected<T, GeneralError>> = true;

// What a call of an inherited SDK object (SharedSdk::process) gives instead of running, in the
// form of the call's result `R`: the fork's failed outcome (EndedByFork, which reads as a closed
// connection), false (logout), nothing; a call whose result has no failure raises ValueError with
// the closed-connection text.
template <typename R>
R closed_in_fork_child() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, bool>) {
    return false;
  } else if constexpr (kIsExpected<R>) {
    return std::unexpected(GeneralError::ended_by_fork());
  } else {
    throw PendingRaise{PyExc_ValueError, GeneralError::ended_by_fork().display()};
  }
}

// Runs `call()`, the body of a call of `shared`, unless the SDK object is inherited by a fork's child,
// or becomes so while the call waits for its SDK mutex (a signal handler that forks): then the call
// gives what an inherited one gives.
template <typename R, typename Call>
R unless_inherited(SharedSdk& shared, Call&& call) {
  note_sdk_call_begins();
  if (shared.process.inherited()) return closed_in_fork_child<R>();
  try {
    return call();
  } catch (const ForkedAway&) {
    return closed_in_fork_child<R>();
  }
}

// The same for the program's call `changing`, which sends a request that changes state at the
// gateway, `call(changing)`: a fork that ends its wait for the SDK mutex ends it in the child with
// its outcome unknown, since the parent's same call goes on and may send the request. The
// operations that send such a request cannot be called without a methods::StateChangingCall, so
// every call that sends one comes through here.
template <typename R, typename Call>
R unless_inherited(SharedSdk& shared, const methods::StateChangingCall& changing, Call&& call) {
  static_assert(kIsExpected<R>, "a call that changes state has a failed outcome");
  note_sdk_call_begins();
  if (shared.process.inherited()) return closed_in_fork_child<R>();
  try {
    return call(changing);
  } catch (const ForkedAway&) {
    return std::unexpected(GeneralError::state_change_ended_by_fork());
  }
}

// Runs `call(KavroSdk&)` with the interpreter lock released and the SDK mutex held, and returns
// what it returns once the mutex is released and the interpreter lock is back. `call` may touch no
// Python object: convert the arguments before, build the Python results after.
template <typename Call>
auto with_sdk(SharedSdk& shared, Call&& call) {
  using Result = std::invoke_result_t<Call&, kavro_sdk::KavroSdk&>;
  return unless_inherited<Result>(shared, [&] {
    return without_gil([&] { return shared.mutex.run([&] { return call(*shared.sdk); }); });
  });
}

// The same for the method `signature`, whose call sends a request that changes state at the
// gateway: `call(KavroSdk&, const methods::StateChangingCall&)`, handed the method's call to pass to
// its operation.
template <typename Call>
auto with_sdk(SharedSdk& shared, const Signature& signature, Call&& call) {
  using Result = std::invoke_result_t<Call&, kavro_sdk::KavroSdk&, const methods::StateChangingCall&>;
  return unless_inherited<Result>(
      shared, methods::StateChangingCall(signature.qualname),
      [&](const methods::StateChangingCall& changing) {
        return without_gil([&] { return shared.mutex.run([&] { return call(*shared.sdk, changing); }); });
      });
}

// Lets `sdk` go (it is left empty). The last reference releases the KavroSdk, whose connector joins
// its threads: up to the closing handshake's limit against a gateway that does not answer the close.
// That wait runs with the interpreter lock released, so other Python threads and the callbacks go on
// meanwhile. Once the interpreter finalises no other thread may take the lock, and the wait keeps it.
// Interpreter lock held.
void release_sdk(std::shared_ptr<SharedSdk>& sdk);

// An object of an operation class: a reference to the shared SDK and nothing else.
struct OperationObject {
  PyObject_HEAD std::shared_ptr<SharedSdk> sdk;
};

// The SDK of an operation object (self of its methods).
inline SharedSdk& operation_sdk(PyObject* self) {
  return *reinterpret_cast<OperationObject*>(self)->sdk;
}

// The TypeDef of an operation class: no constructor, not subclassable, the given methods.
TypeDef operation_def(std::string_view name, std::string_view doc, std::span<const Method> methods);

// The login account that every operation method takes first, as the core's account record.
inline models::auth::Account account_argument(const Args& a) {
  return core_account(a.get<LoginAccount>(0));
}
// The parameter list of a method whose one argument is the account.
inline constexpr std::string_view kAccountParams[] = {"account"};

// A method whose one argument is the login account: the account's record, then `Query(KavroSdk&,
// Account)` under the SDK mutex, its outcome as a CustomReturnType.
template <auto Query>
Ref account_query(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  return model_result(with_sdk(operation_sdk(self),
                               [&](kavro_sdk::KavroSdk& sdk) { return Query(sdk, std::move(account)); }));
}

// A new object of the operation class `def` holding `sdk`.
Ref new_operation_object(const TypeDef& def, std::shared_ptr<SharedSdk> sdk);

// The operation classes, each defined beside its methods.
const TypeDef& stock_class();
// The reservation and transfer methods, which close the Stock method table (stock_reserve.cpp).
std::span<const Method> stock_reserve_methods();
const TypeDef& accounting_class();
const TypeDef& futopt_class();
const TypeDef& futopt_accounting_class();

}  // namespace kavro::py

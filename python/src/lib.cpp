// Module initialisation of _kavro_oqa (single-phase), the CoreSDK class and TesmiRealtime.
//
// Importing the module builds the module object and the registered classes, and registers the
// closing of every gateway connection at the interpreter's exit; nothing else: no thread, no
// connection, no logging. All of that belongs to a CoreSDK: its construction sets up
// the logs, creates the SDK object (which connects to the gateway at once) and starts the callback
// dispatcher (callback.h); shutdown and destruction stop the dispatcher, and the SDK object goes
// with the last reference to it (shared_sdk.h).
//
// Threads and locks: every method runs on the calling Python thread; an SDK call releases the
// interpreter lock and holds the SDK mutex for that call only (with_sdk: the gateway exchanges of
// the logins wait without the interpreter lock). The construction connects without it; the teardown
// releases it while it waits for the dispatcher, and so does the release of the SDK object while its
// connector joins its threads (release_sdk).
#include "glue/python.h"

#include "callback.h"
#include "class_docs.h"
#include "enums.h"
#include "glue/error.h"
#include "glue/type.h"
#include "kavro/kavro_sdk/auth/apikey_auth/apikey_auth.h"
#include "kavro/kavro_sdk/auth/auth.h"
#include "kavro/kavro_sdk/auth/dma_auth.h"
#include "kavro/kavro_sdk/auth/realtime.h"
#include "kavro/kavro_sdk/event_recovery.h"
#include "kavro/kavro_sdk/futopt/symbol_maps.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/ws_connector.h"
#include "logging/setup.h"
#include "model_classes.h"
#include "py_model.h"
#include "shared_sdk.h"
#include "util/process_exit.h"
#include "vocabulary/constants.h"

#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using kavro::GeneralError;
using kavro::kavro_sdk::KavroSdk;
using kavro::py::Args;
using kavro::py::CallbackRegistry;
using kavro::py::CallbackSlot;
using kavro::py::Dispatcher;
using kavro::py::Method;
using kavro::py::Ref;
using kavro::py::SharedSdk;
using kavro::py::Signature;
using kavro::py::StopFlag;
using kavro::py::TypeDef;
using TypeGetter = PyTypeObject* (*)();

// The broker's trading gateway.
constexpr std::string_view kDefaultGatewayUrl = "wss://trade.kavro.com.tw/LUMO/QRVDWS";

// --- CoreSDK ---

struct CoreSdkObject {
  PyObject_HEAD std::shared_ptr<SharedSdk> sdk;
  std::shared_ptr<CallbackRegistry> registry;
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<Dispatcher> dispatcher;
  // One reference each for the attributes stock, accounting, futopt and futopt_accounting.
  std::shared_ptr<SharedSdk> stock;
  std::shared_ptr<SharedSdk> accounting;
  std::shared_ptr<SharedSdk> futopt;
  std::shared_ptr<SharedSdk> futopt_accounting;
};

CoreSdkObject* as_core(PyObject* self) {
  return reinterpret_cast<CoreSdkObject*>(self);
}
SharedSdk& core_sdk(PyObject* self) {
  return *as_core(self)->sdk;
}

void teardown(CoreSdkObject* core, kavro::py::Caller caller = kavro::py::Caller::Method) {
  if (core->registry) kavro::py::stop_callbacks(*core->registry, *core->stop, *core->dispatcher, caller);
}

Ref core_new(PyTypeObject* type, const Args& a) {
  const auto pong_interval_s = a.opt<std::uint64_t>(0);
  const auto missed_count = a.opt<std::int64_t>(1);
  const auto url = a.opt<std::string>(2);

  // A second CoreSDK finds the outputs of the first installed; that failure changes nothing. A log
  // writer thread that the system refuses fails the construction, as every refused thread does (the
  // next CoreSDK tries again).
  if (auto logging = kavro::log::init_logging(2);
      !logging && logging.error().kind == kavro::log::LogSetupError::Kind::NoThread)
    kavro::py::raise(PyExc_ValueError, logging.error().text);

  auto [sender, receiver] = kavro::make_channel<kavro::CallbackMessage>();
  // The connection (connect, handshakes, the pause after it) is made without the interpreter lock:
  // nothing of Python is touched, and the object is not visible to any other thread yet.
  auto created = kavro::py::without_gil([&] {
    return kavro::kavro_sdk::create_sdk(std::string(kavro::kVersion), url ? *url : kDefaultGatewayUrl,
                                        std::move(sender), pong_interval_s, missed_count);
  });
  if (!created) kavro::py::raise(PyExc_ValueError, created.error().display());
  auto shared = std::make_shared<SharedSdk>(std::move(*created));
  auto registry = std::make_shared<CallbackRegistry>();
  auto stop = std::make_shared<StopFlag>();
  auto started = Dispatcher::start(std::move(receiver), registry, stop);
  if (!started) {
    // A thread that the system refuses fails the construction, as a connect it refuses does; the SDK
    // object goes (its connection closes) without the interpreter lock.
    kavro::py::release_sdk(shared);
    kavro::py::raise(PyExc_ValueError, started.error());
  }
  auto dispatcher = std::move(*started);

  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) {
    kavro::py::stop_callbacks(*registry, *stop, *dispatcher);
    kavro::py::throw_error_set();
  }
  auto* core = as_core(object);
  new (&core->sdk) std::shared_ptr<SharedSdk>(shared);
  new (&core->registry) std::shared_ptr<CallbackRegistry>(std::move(registry));
  new (&core->stop) std::shared_ptr<StopFlag>(std::move(stop));
  new (&core->dispatcher) std::shared_ptr<Dispatcher>(std::move(dispatcher));
  new (&core->stock) std::shared_ptr<SharedSdk>(shared);
  new (&core->accounting) std::shared_ptr<SharedSdk>(shared);
  new (&core->futopt) std::shared_ptr<SharedSdk>(shared);
  new (&core->futopt_accounting) std::shared_ptr<SharedSdk>(std::move(shared));
  return Ref::steal(object);
}

void core_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto* core = as_core(self);
  teardown(core, kavro::py::Caller::Dealloc);
  if (core->dispatcher && core->dispatcher->inherited()) {
    // A fork's child: the dispatcher's handle and stop flag are shared with the parent's thread.
    kavro::util::leave_to_parent(std::move(core->dispatcher), std::move(core->stop));
  }
  // The last SDK reference joins the connector's threads, without the interpreter lock.
  kavro::py::release_sdk(core->sdk);
  core->sdk.~shared_ptr();
  core->registry.~shared_ptr();
  core->stop.~shared_ptr();
  core->dispatcher.~shared_ptr();
  for (auto* attribute : {&core->stock, &core->accounting, &core->futopt, &core->futopt_accounting}) {
    kavro::py::release_sdk(*attribute);
    attribute->~shared_ptr();
  }
  type->tp_free(self);
  Py_DECREF(type);
}

// The registered callables may refer back to their CoreSDK: the collector sees them through here.
int core_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (const auto& registry = as_core(self)->registry) return registry->traverse(visit, arg);
  return 0;
}

int core_clear(PyObject* self) {
  if (const auto& registry = as_core(self)->registry) registry->try_clear();
  return 0;
}

template <const TypeDef& (*Class)(), std::shared_ptr<SharedSdk> CoreSdkObject::*Reference>
PyObject* get_operation(PyObject* self, void*) {
  return kavro::py::boundary(
      [&] { return kavro::py::new_operation_object(Class(), as_core(self)->*Reference); });
}

constexpr PyGetSetDef kCoreAttributes[] = {
    {"stock", &get_operation<&kavro::py::stock_class, &CoreSdkObject::stock>, nullptr, nullptr, nullptr},
    {"accounting", &get_operation<&kavro::py::accounting_class, &CoreSdkObject::accounting>, nullptr, nullptr,
     nullptr},
    {"futopt", &get_operation<&kavro::py::futopt_class, &CoreSdkObject::futopt>, nullptr,
     "Future / Option trading function\nFunction include : place_order() ,  modify_price(), cancel_order() "
     "…etc",
     nullptr},
    {"futopt_accounting",
     &get_operation<&kavro::py::futopt_accounting_class, &CoreSdkObject::futopt_accounting>, nullptr,
     "Future / Option account data query\nFunction include : query_hybrid_position(), "
     "query_single_position(), "
     "close_record(), query_margin_equity()",
     nullptr},
};

// The product-code maps, reloaded after every successful login: options first, then futures,
// each under the SDK mutex on its own. A failed load is dropped without a word; the login still
// succeeds and the maps keep what they held.
void reload_symbol_maps(SharedSdk& shared) {
  kavro::py::with_sdk(shared,
                      [](KavroSdk& sdk) { (void)kavro::kavro_sdk::futopt::load_option_symbol_maps(sdk); });
  kavro::py::with_sdk(shared,
                      [](KavroSdk& sdk) { (void)kavro::kavro_sdk::futopt::load_future_symbol_maps(sdk); });
}

// The result of a login: the accounts as a list of Account, or the failure's text. Only a
// successful login reloads the product-code maps.
Ref login_result(SharedSdk& shared,
                 std::expected<std::vector<kavro::models::auth::Account>, GeneralError> accounts) {
  if (!accounts) return kavro::py::failure_result(accounts.error());
  reload_symbol_maps(shared);
  std::vector<kavro::py::LoginAccount> out;
  out.reserve(accounts->size());
  for (const auto& account : *accounts) out.push_back(kavro::py::login_account(account));
  return kavro::py::success_result(kavro::py::new_py_model_list(std::move(out)));
}

constexpr std::string_view kLoginParams[] = {"personal_id", "pass", "cert_path", "cert_pass"};
constexpr Signature kLogin{"CoreSDK.login", kLoginParams, 3};
constexpr std::string_view kLoginDoc =
    "Login Kavro Oqa with Your Account\n"
    "\n"
    "Args:\n"
    "    personal_id: Your personal ID\n"
    "    pass: Your password\n"
    "    cert_path: Path of your certificate file (.pfx)\n"
    "    cert_pass: Password of the certificate (defaults to personal_id)\n"
    "\n"
    "Returns:\n"
    "    CustomReturnType whose data is the list of your accounts (one Account per trading account)\n"
    "\n"
    "For example :\n"
    "    Result {\n"
    "      is_success: True,\n"
    "      message: None,\n"
    "      data: [Account {\n"
    "        name: \"王小明\",\n"
    "        branch_no: \"6460\",\n"
    "        account: \"26\",\n"
    "        account_type: \"stock\",\n"
    "    }, Account {\n"
    "        name: \"王小明\",\n"
    "        branch_no: \"F0201\",\n"
    "        account: \"1234567\",\n"
    "        account_type: \"futopt\",\n"
    "    }]\n"
    "    }";
Ref login(PyObject* self, const Args& a) {
  const auto personal_id = a.get<std::string>(0);
  const auto password = a.get<std::string>(1);
  const auto cert_path = a.get<kavro::py::FilePath>(2).value;
  const auto cert_pass = a.opt<std::string>(3);
  SharedSdk& shared = core_sdk(self);
  auto accounts = kavro::py::with_sdk(shared, [&](KavroSdk& sdk) {
    return kavro::kavro_sdk::auth::login(sdk, personal_id, password, cert_path, cert_pass);
  });
  return login_result(shared, std::move(accounts));
}

constexpr std::string_view kApikeyLoginParams[] = {"personal_id", "api_key", "cert_path", "cert_pass"};
constexpr Signature kApikeyLogin{"CoreSDK.apikey_login", kApikeyLoginParams, 3};
constexpr std::string_view kApikeyLoginDoc =
    "API Key login (normal mode with certificate)\n"
    "\n"
    "Args:\n"
    "    personal_id: Your personal ID\n"
    "    api_key: Your API key\n"
    "    cert_path: Path of your certificate file (.pfx)\n"
    "    cert_pass: Optional certificate password (defaults to personal_id)\n"
    "\n"
    "Returns:\n"
    "    CustomReturnType with list of Account objects";
Ref apikey_login(PyObject* self, const Args& a) {
  const auto personal_id = a.get<std::string>(0);
  const auto api_key = a.get<std::string>(1);
  const auto cert_path = a.get<kavro::py::FilePath>(2).value;
  const auto cert_pass = a.opt<std::string>(3);
  SharedSdk& shared = core_sdk(self);
  auto accounts = kavro::py::with_sdk(shared, [&](KavroSdk& sdk) {
    return kavro::kavro_sdk::auth::apikey_auth::apikey_login(sdk, personal_id, api_key, cert_path, cert_pass);
  });
  return login_result(shared, std::move(accounts));
}

constexpr std::string_view kDmaLoginParams[] = {"personal_id", "pass"};
constexpr Signature kDmaLogin{"CoreSDK.dma_login", kDmaLoginParams, 2};
constexpr std::string_view kDmaLoginDoc =
    "DMA login (password, without certificate)\n"
    "\n"
    "Args:\n"
    "    personal_id: Your personal ID\n"
    "    pass: Your password\n"
    "\n"
    "Returns:\n"
    "    CustomReturnType with list of Account objects\n"
    "\n"
    "The file dma_setting.json must be in the working directory. Orders after this login go unsigned.";
Ref dma_login(PyObject* self, const Args& a) {
  const auto personal_id = a.get<std::string>(0);
  const auto password = a.get<std::string>(1);
  SharedSdk& shared = core_sdk(self);
  auto accounts = kavro::py::with_sdk(
      shared, [&](KavroSdk& sdk) { return kavro::kavro_sdk::auth::dma_login(sdk, personal_id, password); });
  return login_result(shared, std::move(accounts));
}

constexpr std::string_view kApikeyDmaLoginParams[] = {"personal_id", "api_key"};
constexpr Signature kApikeyDmaLogin{"CoreSDK.apikey_dma_login", kApikeyDmaLoginParams, 2};
constexpr std::string_view kApikeyDmaLoginDoc =
    "API Key login (DMA mode without certificate)\n"
    "\n"
    "Args:\n"
    "    personal_id: Your personal ID\n"
    "    api_key: Your API key\n"
    "\n"
    "Returns:\n"
    "    CustomReturnType with list of Account objects";
Ref apikey_dma_login(PyObject* self, const Args& a) {
  const auto personal_id = a.get<std::string>(0);
  const auto api_key = a.get<std::string>(1);
  SharedSdk& shared = core_sdk(self);
  auto accounts = kavro::py::with_sdk(shared, [&](KavroSdk& sdk) {
    return kavro::kavro_sdk::auth::apikey_auth::apikey_dma_login(sdk, personal_id, api_key);
  });
  return login_result(shared, std::move(accounts));
}

constexpr Signature kLogout{"CoreSDK.logout", {}, 0};
constexpr std::string_view kLogoutDoc =
    "Log out and close the connection to the gateway\n"
    "\n"
    "Returns:\n"
    "    True, also when there was no login or no connection; False only in a fork's child, for a\n"
    "    CoreSDK made by the parent";
Ref logout(PyObject* self, const Args&) {
  const bool done =
      kavro::py::with_sdk(core_sdk(self), [](KavroSdk& sdk) { return kavro::kavro_sdk::auth::logout(sdk); });
  return kavro::py::to_python(done);
}

constexpr Signature kExchangeRealtimeToken{"CoreSDK.exchange_realtime_token", {}, 0};
Ref exchange_realtime_token(PyObject* self, const Args&) {
  auto token = kavro::py::with_sdk(
      core_sdk(self), [](KavroSdk& sdk) { return kavro::kavro_sdk::auth::exchange_realtime_token(sdk); });
  if (!token) kavro::py::raise(PyExc_ValueError, token.error().display());
  return kavro::py::to_str(*token);
}

constexpr std::string_view kModeParams[] = {"mode"};
constexpr Signature kRealtimeWsUrl{"CoreSDK.realtime_ws_url", kModeParams, 1};
constexpr std::string_view kRealtimeWsUrlDoc =
    "The market-data WebSocket base URL for `mode` (\"speed\" or \"normal\"): the endpoint that the last\n"
    "exchange_realtime_token suggested for that mode when there is one, the compiled-in default otherwise.";
Ref realtime_ws_url(PyObject* self, const Args& a) {
  const auto text = a.get<std::string>(0);
  const auto mode = kavro::kavro_sdk::auth::parse_realtime_mode(text);
  if (!mode) kavro::py::raise(PyExc_ValueError, mode.error());
  return kavro::py::to_str(kavro::py::with_sdk(
      core_sdk(self), [&](KavroSdk& sdk) { return kavro::kavro_sdk::auth::realtime_ws_url(sdk, *mode); }));
}

constexpr Signature kRecoverEventData{"CoreSDK.recover_event_data", {}, 0};
Ref recover_event_data(PyObject* self, const Args&) {
  auto records = kavro::py::with_sdk(core_sdk(self), [](KavroSdk& sdk) {
    const std::atomic<bool> logged_in{sdk.logged_in()};
    return kavro::kavro_sdk::recover_event_data(logged_in, sdk.connector_mutex(), sdk.connector(),
                                                sdk.stock_common());
  });
  if (!records) return kavro::py::failure_result(records.error());
  return kavro::py::success_result(kavro::py::new_py_model_list(std::move(*records)));
}

constexpr Signature kShutdown{"CoreSDK.shutdown", {}, 0};
constexpr std::string_view kShutdownDoc =
    "Stop the background callback thread and release the registered callbacks.\n"
    "\n"
    "The Python wrapper package registers this method to run at interpreter exit (atexit), so a\n"
    "normal program need not call it. Calling it earlier is allowed and idempotent: after it\n"
    "returns, registered callbacks stop firing.";
Ref shutdown(PyObject* self, const Args&) {
  teardown(as_core(self));
  return Ref::none();
}

template <CallbackSlot Slot>
Ref set_callback(PyObject* self, const Args& a) {
  as_core(self)->registry->set(Slot, a.object(0));
  return Ref::none();
}

// What every set_on_* doc ends with: how the callables run.
#define KAVRO_CALLBACK_RULES                                                                            \
  "\n\nThe callables run one at a time on the CoreSDK's callback thread, in the order the pushes and\n" \
  "events arrived. None removes the callable. An object that cannot be called is accepted, and what\n"  \
  "it would receive is then dropped, as is an exception that the callable raises."
// A push's callable is called with the gateway's error text of the push (None when it has none).
#define KAVRO_PUSH_ERROR "\n\nerror: the gateway's error text of the push, or None."

constexpr std::string_view kSetOnOrderDoc =
    "Register callback(error, OrderResult) for the stock order reports the gateway pushes" KAVRO_PUSH_ERROR
        KAVRO_CALLBACK_RULES;
constexpr std::string_view kSetOnOrderChangedDoc =
    "Register callback(error, OrderResult) for the pushed changes of stock orders" KAVRO_PUSH_ERROR
        KAVRO_CALLBACK_RULES;
constexpr std::string_view kSetOnFilledDoc =
    "Register callback(error, FilledData) for the pushed stock fills" KAVRO_PUSH_ERROR KAVRO_CALLBACK_RULES;
constexpr std::string_view kSetOnFutoptOrderDoc =
    "Register callback(error, FutOptOrderResult) for the futures/options order reports the gateway "
    "pushes" KAVRO_PUSH_ERROR KAVRO_CALLBACK_RULES;
constexpr std::string_view kSetOnOrderFutoptChangedDoc =
    "Register callback(error, FutOptOrderResult) for the pushed changes of futures/options "
    "orders" KAVRO_PUSH_ERROR KAVRO_CALLBACK_RULES;
constexpr std::string_view kSetOnFutoptFilledDoc =
    "Register callback(error, FutOptFilledData) for the pushed futures/options fills" KAVRO_PUSH_ERROR
        KAVRO_CALLBACK_RULES;
constexpr std::string_view kSetOnEventDoc =
    "Register callback(code, text) for the CoreSDK's events (\"100\" connected, \"300\" disconnect ...)"
    "\n\ncode and text are both str." KAVRO_CALLBACK_RULES;
#undef KAVRO_PUSH_ERROR
#undef KAVRO_CALLBACK_RULES

constexpr std::string_view kCallbackParams[] = {"callback"};
constexpr Signature kSetOnOrder{"CoreSDK.set_on_order", kCallbackParams, 1};
constexpr Signature kSetOnOrderChanged{"CoreSDK.set_on_order_changed", kCallbackParams, 1};
constexpr Signature kSetOnFilled{"CoreSDK.set_on_filled", kCallbackParams, 1};
constexpr Signature kSetOnFutoptOrder{"CoreSDK.set_on_futopt_order", kCallbackParams, 1};
constexpr Signature kSetOnOrderFutoptChanged{"CoreSDK.set_on_order_futopt_changed", kCallbackParams, 1};
constexpr Signature kSetOnFutoptFilled{"CoreSDK.set_on_futopt_filled", kCallbackParams, 1};
constexpr Signature kSetOnEvent{"CoreSDK.set_on_event", kCallbackParams, 1};

using kavro::py::fastcall;
constexpr Method kCoreMethods[] = {
    {&kDmaLogin, &fastcall<kDmaLogin, dma_login>, kDmaLoginDoc},
    {&kShutdown, &fastcall<kShutdown, shutdown>, kShutdownDoc},
    {&kLogout, &fastcall<kLogout, logout>, kLogoutDoc},
    {&kLogin, &fastcall<kLogin, login>, kLoginDoc},
    {&kApikeyLogin, &fastcall<kApikeyLogin, apikey_login>, kApikeyLoginDoc},
    {&kApikeyDmaLogin, &fastcall<kApikeyDmaLogin, apikey_dma_login>, kApikeyDmaLoginDoc},
    {&kExchangeRealtimeToken, &fastcall<kExchangeRealtimeToken, exchange_realtime_token>},
    {&kRealtimeWsUrl, &fastcall<kRealtimeWsUrl, realtime_ws_url>, kRealtimeWsUrlDoc},
    {&kRecoverEventData, &fastcall<kRecoverEventData, recover_event_data>},
    {&kSetOnOrder, &fastcall<kSetOnOrder, set_callback<CallbackSlot::OnOrder>>, kSetOnOrderDoc},
    {&kSetOnOrderChanged, &fastcall<kSetOnOrderChanged, set_callback<CallbackSlot::OnOrderChanged>>,
     kSetOnOrderChangedDoc},
    {&kSetOnFilled, &fastcall<kSetOnFilled, set_callback<CallbackSlot::OnFilled>>, kSetOnFilledDoc},
    {&kSetOnFutoptOrder, &fastcall<kSetOnFutoptOrder, set_callback<CallbackSlot::OnFutoptOrder>>,
     kSetOnFutoptOrderDoc},
    {&kSetOnOrderFutoptChanged,
     &fastcall<kSetOnOrderFutoptChanged, set_callback<CallbackSlot::OnOrderFutoptChanged>>,
     kSetOnOrderFutoptChangedDoc},
    {&kSetOnFutoptFilled, &fastcall<kSetOnFutoptFilled, set_callback<CallbackSlot::OnFutoptFilled>>,
     kSetOnFutoptFilledDoc},
    {&kSetOnEvent, &fastcall<kSetOnEvent, set_callback<CallbackSlot::OnEvent>>, kSetOnEventDoc},
};

const PyType_Slot kCoreSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&core_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&core_clear)},
};

const TypeDef kCoreSdk{
    .name = "CoreSDK",
    .constructor = &kavro::py::docs::kCoreSdkNew,
    .basicsize = sizeof(CoreSdkObject),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .construct = &kavro::py::constructor<kavro::py::docs::kCoreSdkNew, core_new>,
    .dealloc = &core_dealloc,
    .attributes = kCoreAttributes,
    .methods = kCoreMethods,
    .extra_slots = kCoreSlots,
};

PyTypeObject* core_sdk_type() {
  return kavro::py::type_object(kCoreSdk);
}

// --- TesmiRealtime: the built-in market-data URLs, without any SDK object ---

Ref rest_url(PyObject*, const Args&) {
  return kavro::py::to_str(kavro::kavro_sdk::auth::MarketDataSettings{}.rest_base_url);
}
Ref ws_normal_url(PyObject*, const Args&) {
  return kavro::py::to_str(kavro::kavro_sdk::auth::MarketDataSettings{}.normal_ws_url);
}
Ref ws_speed_url(PyObject*, const Args&) {
  return kavro::py::to_str(kavro::kavro_sdk::auth::MarketDataSettings{}.speed_ws_url);
}

constexpr Signature kRestUrl{"TesmiRealtime.realtime_rest_url", {}, 0};
constexpr Signature kWsNormalUrl{"TesmiRealtime.realtime_ws_normal_url", {}, 0};
constexpr Signature kWsSpeedUrl{"TesmiRealtime.realtime_ws_speed_url", {}, 0};
constexpr Method kTesmiRealtimeMethods[] = {
    {&kRestUrl, &kavro::py::fastcall<kRestUrl, rest_url>, {}, true},
    {&kWsNormalUrl, &kavro::py::fastcall<kWsNormalUrl, ws_normal_url>, {}, true},
    {&kWsSpeedUrl, &kavro::py::fastcall<kWsSpeedUrl, ws_speed_url>, {}, true},
};
const TypeDef kTesmiRealtime{.name = "TesmiRealtime", .methods = kTesmiRealtimeMethods};

PyTypeObject* tesmi_realtime_type() {
  return kavro::py::type_object(kTesmiRealtime);
}

// The registered classes. Their order is part of the module's interface (it is the order of
// __all__); a class joins the module by one line here, in its place.
constexpr TypeGetter kRegistered[] = {
    &core_sdk_type,
    &kavro::py::model_type<kavro::models::stock::OrderInput>,
    &kavro::py::enum_type<kavro::TimeInForce>,
    &kavro::py::enum_type<kavro::OrderType>,
    &kavro::py::enum_type<kavro::PriceType>,
    &kavro::py::enum_type<kavro::MarketType>,
    &kavro::py::enum_type<kavro::Market>,
    &kavro::py::enum_type<kavro::BSAction>,
    &kavro::py::enum_type<kavro::CallPut>,
    &kavro::py::enum_type<kavro::StockType>,
    &tesmi_realtime_type,
    &kavro::py::model_type<kavro::models::contract::Condition>,
    &kavro::py::enum_type<kavro::TriggerContent>,
    &kavro::py::enum_type<kavro::TradingType>,
    &kavro::py::enum_type<kavro::Operator>,
    &kavro::py::enum_type<kavro::TimeSliceOrderType>,
    &kavro::py::enum_type<kavro::StopSign>,
    &kavro::py::model_type<kavro::models::contract::TPSLOrder>,
    &kavro::py::model_type<kavro::models::contract::TPSLWrapper>,
    &kavro::py::model_type<kavro::models::contract::ConditionOrder>,
    &kavro::py::enum_type<kavro::ConditionMarketType>,
    &kavro::py::enum_type<kavro::ConditionOrderType>,
    &kavro::py::enum_type<kavro::ConditionPriceType>,
    &kavro::py::model_type<kavro::models::contract::ConditionDayTrade>,
    &kavro::py::enum_type<kavro::ConditionStatus>,
    &kavro::py::model_type<kavro::models::contract::SplitDescription>,
    &kavro::py::model_type<kavro::models::trail::TrailOrder>,
    &kavro::py::enum_type<kavro::Direction>,
    &kavro::py::enum_type<kavro::HistoryStatus>,
    &kavro::py::model_type<kavro::models::futopt::FutOptOrder>,
    &kavro::py::enum_type<kavro::FutOptOrderType>,
    &kavro::py::model_type<kavro::models::trail::FutOptTrailOrder>,
    &kavro::py::enum_type<kavro::FutOptPriceType>,
    &kavro::py::enum_type<kavro::FutOptMarketType>,
    &kavro::py::model_type<kavro::models::contract::FutOptTPSLOrder>,
    &kavro::py::model_type<kavro::models::contract::FutOptTPSLWrapper>,
    &kavro::py::model_type<kavro::models::contract::FutOptConditionOrder>,
    &kavro::py::enum_type<kavro::FutOptConditionMarketType>,
    &kavro::py::enum_type<kavro::FutOptConditionPriceType>,
    &kavro::py::enum_type<kavro::FutOptConditionOrderType>,
};

PyObject* version(PyObject*, PyObject*) {
  return PyUnicode_FromStringAndSize(kavro::kVersion.data(), static_cast<Py_ssize_t>(kavro::kVersion.size()));
}

PyMethodDef kVersionDef = {"version", version, METH_NOARGS, "version()\n--\n\n"};

// Run by the interpreter's atexit stage, before it finalises: the first steps of the library's exit
// (the order is written at close_connectors_for_exit, kavro/ws_connector.h). Every connector of the
// process closes its connection and its handler threads end, and OpenSSL is closed to the program's
// calls, whose uses under way end; a daemon thread whose call this ends takes the interpreter lock
// back to return (so it is released here) and is stopped by the interpreter's finalisation, long
// before OpenSSL's clean-up. The process's exit runs the remaining steps.
PyObject* close_connections_at_exit(PyObject*, PyObject*) {
  return kavro::py::boundary([] {
    // A Ctrl-C meanwhile ends the waits (the connections are then cut at once) and is raised here,
    // in this exit step, so that the program's other exit steps still run.
    kavro::py::without_gil([] { kavro::util::end_calls_for_exit(); });
    return Ref::none();
  });
}

PyMethodDef kCloseAtExitDef = {"close_connections_at_exit", close_connections_at_exit, METH_NOARGS, nullptr};

// m_size 0 rather than -1: with -1 the import system would hand a sub-interpreter a copy of the
// first module without calling PyInit again; with 0 every other interpreter's import runs PyInit,
// which refuses (one module per process).
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_kavro_oqa",
    "Client of the broker's trading gateway: orders, accounting queries and pushed reports.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module object, kept for the life of the process; a second initialisation is refused.
PyObject* g_module = nullptr;

void append_name(PyObject* all, PyObject* name) {
  if (PyList_Append(all, name) < 0) {
    PyErr_Clear();
    throw kavro::py::Fault("could not append to __all__");
  }
}

void add(PyObject* module, PyObject* all, PyObject* name, PyObject* value) {
  append_name(all, name);
  kavro::py::check_status(PyObject_SetAttr(module, name, value));
}

Ref init_module() {
  using kavro::py::check;
  if (g_module != nullptr) {
    PyErr_SetString(PyExc_ImportError, "the _kavro_oqa module can be initialised only once per process");
    kavro::py::throw_error_set();
  }
  kavro::py::note_main_thread();
  // OpenSSL is initialised now, under the interpreter lock, so that no thread of the library does it
  // while the program forks.
  kavro::util::register_exit_handler();
  Ref module = check(PyModule_Create(&kModule));
  Ref all = check(PyList_New(0));
  kavro::py::check_status(PyObject_SetAttrString(module.get(), "__all__", all.get()));
  for (TypeGetter get_type : kRegistered) {
    auto* type = reinterpret_cast<PyObject*>(get_type());
    Ref name = check(PyObject_GetAttrString(type, "__name__"));
    add(module.get(), all.get(), name.get(), type);
  }
  Ref module_name = check(PyUnicode_FromString(kModule.m_name));
  Ref function = check(PyCFunction_NewEx(&kVersionDef, module.get(), module_name.get()));
  Ref function_name = check(PyObject_GetAttrString(function.get(), "__name__"));
  add(module.get(), all.get(), function_name.get(), function.get());
  // Registered with the interpreter only; not an attribute of the module.
  Ref at_exit = check(PyCFunction_NewEx(&kCloseAtExitDef, nullptr, module_name.get()));
  Ref atexit_module = check(PyImport_ImportModule("atexit"));
  Ref registered = check(PyObject_CallMethod(atexit_module.get(), "register", "O", at_exit.get()));
  g_module = Ref(module).release();
  return module;
}

}  // namespace

PyMODINIT_FUNC PyInit__kavro_oqa() {
  return kavro::py::boundary(init_module);
}

// Module initialisation of _kavro_oqa (single-phase).
//
// Importing the module builds the module object and the registered classes and nothing else: no
// thread, no connection, no logging. All of that belongs to a CoreSDK.
#include "glue/python.h"

#include "enums.h"
#include "glue/error.h"
#include "glue/type.h"
#include "kavro/constants.h"
#include "kavro/kavro_sdk/auth/realtime.h"

namespace {

using kavro::py::Args;
using kavro::py::Method;
using kavro::py::Ref;
using kavro::py::Signature;
using kavro::py::TypeDef;
using TypeGetter = PyTypeObject* (*)();

// --- TesmiRealtime: the built-in market-data URLs, without any SDK object ---

Ref rest_url(PyObject*, const Args&) { return kavro::py::to_str(kavro::kavro_sdk::auth::MarketDataSettings{}.rest_base_url); }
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

PyTypeObject* tesmi_realtime_type() { return kavro::py::type_object(kTesmiRealtime); }

// The registered classes. Their order is part of the module's interface (it is the order of
// __all__); a class joins the module by one line here, in its place.
constexpr TypeGetter kRegistered[] = {
    &kavro::py::enum_type<kavro::TimeInForce>,
    &kavro::py::enum_type<kavro::OrderType>,
    &kavro::py::enum_type<kavro::PriceType>,
    &kavro::py::enum_type<kavro::MarketType>,
    &kavro::py::enum_type<kavro::Market>,
    &kavro::py::enum_type<kavro::BSAction>,
    &kavro::py::enum_type<kavro::CallPut>,
    &kavro::py::enum_type<kavro::StockType>,
    &tesmi_realtime_type,
    &kavro::py::enum_type<kavro::TriggerContent>,
    &kavro::py::enum_type<kavro::TradingType>,
    &kavro::py::enum_type<kavro::Operator>,
    &kavro::py::enum_type<kavro::TimeSliceOrderType>,
    &kavro::py::enum_type<kavro::StopSign>,
    &kavro::py::enum_type<kavro::ConditionMarketType>,
    &kavro::py::enum_type<kavro::ConditionOrderType>,
    &kavro::py::enum_type<kavro::ConditionPriceType>,
    &kavro::py::enum_type<kavro::ConditionStatus>,
    &kavro::py::enum_type<kavro::Direction>,
    &kavro::py::enum_type<kavro::HistoryStatus>,
    &kavro::py::enum_type<kavro::FutOptOrderType>,
    &kavro::py::enum_type<kavro::FutOptPriceType>,
    &kavro::py::enum_type<kavro::FutOptMarketType>,
    &kavro::py::enum_type<kavro::FutOptConditionMarketType>,
    &kavro::py::enum_type<kavro::FutOptConditionPriceType>,
    &kavro::py::enum_type<kavro::FutOptConditionOrderType>,
};

PyObject* version(PyObject*, PyObject*) {
  return PyUnicode_FromStringAndSize(kavro::kVersion.data(), static_cast<Py_ssize_t>(kavro::kVersion.size()));
}

PyMethodDef kVersionDef = {"version", version, METH_NOARGS, "version()\n--\n\n"};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_kavro_oqa",
    "Client of the broker's trading gateway: orders, accounting queries and pushed reports.",
    -1,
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
  g_module = Ref(module).release();
  return module;
}

}  // namespace

PyMODINIT_FUNC PyInit__kavro_oqa() {
  return kavro::py::boundary(init_module);
}

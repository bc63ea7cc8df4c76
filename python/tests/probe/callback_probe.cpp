// _kavro_callback_probe: the callback dispatcher of the product module without a gateway. A
// Harness owns what a CoreSDK owns of the callback side (channel, registry, stop flag, dispatcher
// thread) and puts CallbackMessages on the channel itself, from the calling thread or from a C++
// pusher thread, so that the tests and the benchmark reach orders, timings and faults that a
// gateway cannot produce on demand. Its static methods make CustomReturnType and login Account
// objects from given values, for their text forms. Never installed.
#include "glue/python.h"

#include "callback.h"
#include "glue/error.h"
#include "glue/gil.h"
#include "glue/type.h"
#include "kavro/callback_message.h"
#include "py_model.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

namespace probe {

using namespace kavro::py;
using kavro::CallbackMessage;
using kavro::CallbackSender;
using kavro::SdkEvent;

struct HarnessObject {
  PyObject_HEAD std::optional<CallbackSender> sender;
  std::shared_ptr<CallbackRegistry> registry;
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<Dispatcher> dispatcher;
  std::optional<std::thread> pusher;
};

HarnessObject* as_harness(PyObject* self) {
  return reinterpret_cast<HarnessObject*>(self);
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

kavro::OrderResult sample_order(std::int64_t seq) {
  kavro::OrderResult r;
  r.function_type = 0;
  r.date = "2024/03/15";
  r.seq_no = std::to_string(seq);
  r.branch_no = "6460";
  r.account = "26";
  r.order_no = "x0001";
  r.market_type = kavro::MarketType::Common;
  r.stock_no = "2330";
  r.buy_sell = kavro::BSAction::Buy;
  r.price_type = kavro::PriceType::Limit;
  r.price = 580.0;
  r.quantity = 1000;
  r.time_in_force = kavro::TimeInForce::ROD;
  r.order_type = kavro::OrderType::Stock;
  r.last_time = "10:00:00.000";
  return r;
}

kavro::FilledData sample_fill(std::int64_t seq) {
  kavro::FilledData f;
  f.date = "2024/03/15";
  f.branch_no = "6460";
  f.account = "26";
  f.order_no = "x0001";
  f.stock_no = "2330";
  f.buy_sell = kavro::BSAction::Buy;
  f.order_type = kavro::OrderType::Stock;
  f.seq_no = std::to_string(seq);
  f.filled_no = "1";
  f.filled_avg_price = 580.0;
  f.filled_qty = 1000;
  f.filled_price = 580.0;
  f.filled_time = "10:00:01.000";
  return f;
}

// kind: 0..6 as CallbackMessage::Kind; `text` is the error text of a record kind, or the notice
// text of an event (a password-change notice, code "201"), or for kind 6 without text the
// "connected" event.
CallbackMessage make_message(std::int64_t kind, std::optional<std::string> text, std::int64_t seq) {
  switch (kind) {
    case 0:
      return CallbackMessage::stock_order_report({std::move(text), sample_order(seq)});
    case 1:
      return CallbackMessage::stock_order_change({std::move(text), sample_order(seq)});
    case 2:
      return CallbackMessage::stock_fill({std::move(text), sample_fill(seq)});
    case 3:
      return CallbackMessage::futopt_order_report({std::move(text), kavro::FutOptOrderResult{}});
    case 4:
      return CallbackMessage::futopt_order_change({std::move(text), kavro::FutOptOrderResult{}});
    case 5:
      return CallbackMessage::futopt_fill({std::move(text), kavro::FutOptFilledData{}});
    default:
      return CallbackMessage::sdk_event(text ? SdkEvent::change_pass(std::move(*text))
                                             : SdkEvent::connected());
  }
}

void join_pusher(HarnessObject* h) {
  if (!h->pusher) return;
  without_gil([&] { h->pusher->join(); });
  h->pusher.reset();
}

PyObject* harness_new(PyTypeObject* type, PyObject*, PyObject*) {
  return boundary([&] {
    auto [sender, receiver] = kavro::make_channel<CallbackMessage>();
    auto registry = std::make_shared<CallbackRegistry>();
    auto stop = std::make_shared<StopFlag>();
    auto started = Dispatcher::start(std::move(receiver), registry, stop);
    if (!started) raise(PyExc_ValueError, started.error());
    auto dispatcher = std::move(*started);
    Ref object = check(type->tp_alloc(type, 0));
    auto* h = as_harness(object.get());
    new (&h->sender) std::optional<CallbackSender>(std::move(sender));
    new (&h->registry) std::shared_ptr<CallbackRegistry>(std::move(registry));
    new (&h->stop) std::shared_ptr<StopFlag>(std::move(stop));
    new (&h->dispatcher) std::shared_ptr<Dispatcher>(std::move(dispatcher));
    new (&h->pusher) std::optional<std::thread>();
    return object;
  });
}

void harness_dealloc(PyObject* self) {
  auto* h = as_harness(self);
  join_pusher(h);
  stop_callbacks(*h->registry, *h->stop, *h->dispatcher);
  h->sender.~optional();
  h->registry.~shared_ptr();
  h->stop.~shared_ptr();
  h->dispatcher.~shared_ptr();
  h->pusher.~optional();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

constexpr std::string_view kSetParams[] = {"kind", "callback"};
constexpr Signature kSet{"Harness.set", kSetParams, 2};
Ref set(PyObject* self, const Args& a) {
  as_harness(self)->registry->set(static_cast<CallbackSlot>(a.get<std::uint8_t>(0) % kCallbackSlotCount),
                                  a.object(1));
  return Ref::none();
}

constexpr std::string_view kPushParams[] = {"kind", "text", "count"};
constexpr Signature kPush{"Harness.push", kPushParams, 1};
// Puts `count` (default 1) messages of `kind` on the channel from the calling thread.
Ref push(PyObject* self, const Args& a) {
  auto* h = as_harness(self);
  const auto kind = a.get<std::int64_t>(0);
  const auto text = a.opt<std::string>(1);
  const auto count = a.opt<std::int64_t>(2).value_or(1);
  bool sent = true;
  for (std::int64_t i = 0; i < count; ++i) {
    sent = h->sender && h->sender->send(make_message(kind, text, i)) && sent;
  }
  return to_python(sent);
}

constexpr std::string_view kPushFromThreadParams[] = {"kind", "count", "interval_us", "timed"};
constexpr Signature kPushFromThread{"Harness.push_from_thread", kPushFromThreadParams, 2};
// Starts a C++ thread that puts `count` messages of `kind` on the channel, `interval_us` apart
// (none: as fast as it can). With `timed`, an event message carries its send time
// (steady-clock nanoseconds, the clock of time.monotonic_ns) as its text.
Ref push_from_thread(PyObject* self, const Args& a) {
  auto* h = as_harness(self);
  join_pusher(h);
  if (!h->sender) raise(PyExc_RuntimeError, "senders dropped");
  const auto kind = a.get<std::int64_t>(0);
  const auto count = a.get<std::int64_t>(1);
  const auto interval = std::chrono::microseconds(a.opt<std::int64_t>(2).value_or(0));
  const bool timed = a.opt<bool>(3).value_or(false);
  h->pusher.emplace([sender = *h->sender, kind, count, interval, timed] {
    auto next = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < count; ++i) {
      if (interval.count() > 0) {
        next += interval;
        std::this_thread::sleep_until(next);
      }
      std::optional<std::string> text;
      if (timed) text = std::to_string(now_ns());
      if (!sender.send(make_message(kind, std::move(text), i))) return;
    }
  });
  return Ref::none();
}

constexpr Signature kJoin{"Harness.join", {}, 0};
Ref join(PyObject* self, const Args&) {
  join_pusher(as_harness(self));
  return Ref::none();
}

constexpr Signature kShutdown{"Harness.shutdown", {}, 0};
Ref shutdown(PyObject* self, const Args&) {
  auto* h = as_harness(self);
  stop_callbacks(*h->registry, *h->stop, *h->dispatcher);
  return Ref::none();
}

constexpr Signature kDropSenders{"Harness.drop_senders", {}, 0};
Ref drop_senders(PyObject* self, const Args&) {
  auto* h = as_harness(self);
  join_pusher(h);
  h->sender.reset();
  return Ref::none();
}

constexpr std::string_view kWaitParams[] = {"timeout"};
constexpr Signature kWaitFinished{"Harness.wait_finished", kWaitParams, 1};
Ref wait_finished(PyObject* self, const Args& a) {
  auto* h = as_harness(self);
  const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(a.get<double>(0) * 1000));
  const bool done = without_gil([&] { return h->dispatcher->wait_finished(timeout); });
  return to_python(done);
}

constexpr std::string_view kMakeResultParams[] = {"is_success", "message", "data"};
constexpr Signature kMakeResult{"Harness.make_result", kMakeResultParams, 1};
// A CustomReturnType as the module makes them (data None when left out).
Ref make_result(PyObject*, const Args& a) {
  return new_custom_return_type(a.get<bool>(0), a.opt<std::string>(1), a.object(2));
}

constexpr std::string_view kMakeAccountParams[] = {"name", "branch_no", "account", "account_type"};
constexpr Signature kMakeAccount{"Harness.make_account", kMakeAccountParams, 4};
// A login Account from the core's account record.
Ref make_account(PyObject*, const Args& a) {
  kavro::models::auth::Account account{a.get<std::string>(1), a.get<std::string>(2), a.get<std::string>(3),
                                       a.get<std::string>(0)};
  return new_py_model(login_account(account));
}

constexpr Method kHarnessMethods[] = {
    {&kMakeResult, &fastcall<kMakeResult, make_result>, {}, true},
    {&kMakeAccount, &fastcall<kMakeAccount, make_account>, {}, true},
    {&kSet, &fastcall<kSet, set>},
    {&kPush, &fastcall<kPush, push>},
    {&kPushFromThread, &fastcall<kPushFromThread, push_from_thread>},
    {&kJoin, &fastcall<kJoin, join>},
    {&kShutdown, &fastcall<kShutdown, shutdown>},
    {&kDropSenders, &fastcall<kDropSenders, drop_senders>},
    {&kWaitFinished, &fastcall<kWaitFinished, wait_finished>},
};

const TypeDef kHarnessType{.name = "Harness",
                           .basicsize = sizeof(HarnessObject),
                           .construct = &harness_new,
                           .dealloc = &harness_dealloc,
                           .methods = kHarnessMethods};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_kavro_callback_probe", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

Ref init() {
  Ref module = check(PyModule_Create(&kModule));
  auto* type = reinterpret_cast<PyObject*>(type_object(kHarnessType));
  check_status(PyModule_AddObjectRef(module.get(), "Harness", type));
  return module;
}

}  // namespace probe

PyMODINIT_FUNC PyInit__kavro_callback_probe() {
  return kavro::py::boundary(probe::init);
}

// The Futopt class: the methods that act on the shared SDK of the CoreSDK it was taken from, and
// the futures/options order input class FutOptOrder.
//
// The order-changing methods (place_order, cancel_order, modify_price, modify_lot) are rows of
// order_method.h over the core order path: checks and command under the SDK mutex, signature and
// wait without it.
//
// The builders make_modify_price_obj and make_modify_lot_obj take no SDK lock at all: they only
// read the FutOptOrderResult given.
#include "shared_sdk.h"

#include "class_docs.h"
#include "kavro/kavro_sdk/futopt/order.h"
#include "model_classes.h"
#include "order_method.h"
#include "py_model.h"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::py {

namespace {

namespace order_ops = kavro_sdk::futopt;
using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderResult;

template <typename Input>
using FutoptOrderMethod = OrderMethod<Input, FutOptOrderResult>;

constexpr std::string_view kPlaceOrderParams[] = {"account", "py_order", "unblock"};
constexpr FutoptOrderMethod<FutOptOrder> kPlaceOrder{
    {"Futopt.place_order", kPlaceOrderParams, 2}, "[place_futopt_order]: ", &order_ops::place_futopt_order};
constexpr std::string_view kPlaceOrderDoc =
    "Send in a new order\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account that places the order\n"
    "    py_order (FutOptOrder): the order\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False. In this mode the\n"
    "        order result may not carry the whole order information.\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the FutOptOrderResult of the order\n"
    "\n"
    "For example :\n"
    "    order = FutOptOrder(FutOptMarketType.Future, FutOptPriceType.Limit, TimeInForce.ROD,\n"
    "                        FutOptOrderType.Auto, BSAction.Buy, \"TXFA5\", lot=1, price=\"20000\")\n"
    "    result = sdk.futopt.place_order(account, order)\n"
    "    if result.is_success:\n"
    "        print(result.data.order_no)";

constexpr std::string_view kOrderChangeParams[] = {"account", "order_res", "unblock"};

constexpr FutoptOrderMethod<const FutOptOrderResult&> kCancelOrder{
    {"Futopt.cancel_order", kOrderChangeParams, 2}, "[cancel_futopt_order]: ", &order_ops::cancel_order};
constexpr std::string_view kCancelOrderDoc =
    "Cancel an active order\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the order\n"
    "    order_res (FutOptOrderResult): the order, as place_order, a query or an order report returned it\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the FutOptOrderResult of the cancelled order\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.cancel_order(account, placed.data)";

constexpr FutoptOrderMethod<FutOptModifyPrice> kModifyPrice{
    {"Futopt.modify_price", kOrderChangeParams, 2}, "[modify_futopt_price]: ", &order_ops::modify_price};
constexpr std::string_view kModifyPriceDoc =
    "Modify order price\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the order\n"
    "    order_res (FutOptModifyPrice): the change, as make_modify_price_obj made it\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the FutOptOrderResult of the changed order\n"
    "\n"
    "For example :\n"
    "    change = sdk.futopt.make_modify_price_obj(placed.data, \"20100\")\n"
    "    result = sdk.futopt.modify_price(account, change)";

constexpr FutoptOrderMethod<FutOptModifyLot> kModifyLot{
    {"Futopt.modify_lot", kOrderChangeParams, 2}, "[modify_futopt_lot]: ", &order_ops::modify_lot};
constexpr std::string_view kModifyLotDoc =
    "Modify order lot\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the order\n"
    "    order_res (FutOptModifyLot): the change, as make_modify_lot_obj made it\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the FutOptOrderResult of the changed order\n"
    "\n"
    "For example :\n"
    "    change = sdk.futopt.make_modify_lot_obj(placed.data, 1)\n"
    "    result = sdk.futopt.modify_lot(account, change)";

constexpr std::string_view kMakeModifyPriceParams[] = {"order", "price", "price_type"};
constexpr Signature kMakeModifyPriceObj{"Futopt.make_modify_price_obj", kMakeModifyPriceParams, 1};
constexpr std::string_view kMakeModifyPriceObjDoc =
    "Set price change for order\n"
    "\n"
    "Args:\n"
    "    order (FutOptOrderResult): the order to change\n"
    "    price (str): the new price as decimal text\n"
    "    price_type (FutOptPriceType): the new price type; FutOptPriceType.Limit when only a price\n"
    "        is given\n"
    "\n"
    "Return:\n"
    "    FutOptModifyPrice, for modify_price or batch_modify_price\n"
    "\n"
    "For example :\n"
    "    change = sdk.futopt.make_modify_price_obj(order, \"20100\")\n"
    "    change = sdk.futopt.make_modify_price_obj(order, price_type=FutOptPriceType.RangeMarket)";
Ref make_modify_price_obj(PyObject*, const Args& a) {
  const auto order = a.get<FutOptOrderResult>(0);
  auto price = a.opt<std::string>(1);
  const auto price_type = a.opt<FutOptPriceType>(2);
  auto modify = models::futopt::make_futopt_modify_price_from_result(order, std::move(price), price_type);
  if (!modify) raise(PyExc_ValueError, modify.error().display());
  return new_py_model(std::move(*modify));
}

constexpr std::string_view kMakeModifyLotParams[] = {"order", "lot"};
constexpr Signature kMakeModifyLotObj{"Futopt.make_modify_lot_obj", kMakeModifyLotParams, 2};
constexpr std::string_view kMakeModifyLotObjDoc =
    "Set lot change for order\n"
    "\n"
    "Args:\n"
    "    order (FutOptOrderResult): the order to change\n"
    "    lot (int): the order's lots after the change\n"
    "\n"
    "Return:\n"
    "    FutOptModifyLot, for modify_lot or batch_modify_lot\n"
    "\n"
    "For example :\n"
    "    change = sdk.futopt.make_modify_lot_obj(order, 1)";
Ref make_modify_lot_obj(PyObject*, const Args& a) {
  const auto order = a.get<FutOptOrderResult>(0);
  const auto lot = a.get<std::int64_t>(1);
  auto modify = models::futopt::make_futopt_modify_lot_from_result(order, lot);
  if (!modify) raise(PyExc_ValueError, modify.error().display());
  return new_py_model(std::move(*modify));
}

// In the order of the class's method table; the queries and the batch methods take their places
// after these as they arrive.
constexpr Method kFutoptMethods[] = {
    order_method_entry<kPlaceOrder>(kPlaceOrderDoc),
    order_method_entry<kCancelOrder>(kCancelOrderDoc),
    {&kMakeModifyPriceObj, &fastcall<kMakeModifyPriceObj, make_modify_price_obj>, kMakeModifyPriceObjDoc},
    {&kMakeModifyLotObj, &fastcall<kMakeModifyLotObj, make_modify_lot_obj>, kMakeModifyLotObjDoc},
    order_method_entry<kModifyPrice>(kModifyPriceDoc),
    order_method_entry<kModifyLot>(kModifyLotDoc),
};

// The constructor of FutOptOrder: arguments converted in the order of the signature, so that the
// first wrong argument is the one refused.
Ref futopt_order_new(PyTypeObject* type, const Args& a) {
  const auto market_type = a.get<FutOptMarketType>(0);
  const auto price_type = a.get<FutOptPriceType>(1);
  const auto time_in_force = a.get<TimeInForce>(2);
  const auto order_type = a.get<FutOptOrderType>(3);
  const auto buy_sell = a.get<BSAction>(4);
  auto symbol = a.get<std::string>(5);
  const auto buy_sell2 = a.opt<BSAction>(6);
  auto symbol2 = a.opt<std::string>(7);
  const auto lot = a.opt<std::int64_t>(8);
  auto price = a.opt<std::string>(9);
  auto user_def = a.opt<std::string>(10);
  return adopt_record<FutOptOrder>(
      type, models::futopt::new_futopt_order(market_type, price_type, time_in_force, order_type, buy_sell,
                                             std::move(symbol), buy_sell2, std::move(symbol2), lot, std::move(price),
                                             std::move(user_def)));
}

}  // namespace

const TypeDef& futopt_class() {
  static const TypeDef def = operation_def("Futopt", {}, kFutoptMethods);
  return def;
}

const TypeDef& ModelClass<FutOptOrder>::def() {
  static const TypeDef def = [] {
    TypeDef d = record_def<FutOptOrder, RecordOptions{.text_form = true}>();
    d.constructor = &docs::kFutOptOrderNew;
    d.construct = &constructor<docs::kFutOptOrderNew, futopt_order_new>;
    return d;
  }();
  return def;
}

}  // namespace kavro::py

// The Futopt class: the methods that act on the shared SDK of the CoreSDK it was taken from, and
// the futures/options order input class FutOptOrder.
//
// The order-changing methods (place_order, cancel_order, modify_price, modify_lot and their batch
// forms) are rows of order_method.h over the core order path: checks and command under the SDK
// mutex, signature and wait without it. The batch rows have no unblock argument.
//
// The queries (get_order_results, get_order_results_detail, order_history, filled_history,
// batch_order_lists, batch_order_detail) release the interpreter lock and hold the SDK mutex for
// their whole exchange with the gateway (with_sdk): the operation sends and waits inside
// (kavro/kavro_sdk/futopt/order_query.h, kavro/kavro_sdk/futopt/futopt_batch.h).
//
// The builders make_modify_price_obj and make_modify_lot_obj take no SDK lock at all: they only
// read the FutOptOrderResult given.
//
// query_estimate_margin and convert_symbol release the interpreter lock and hold the SDK mutex for
// the whole operation: the margin query waits for the gateway's reply under it; convert_symbol
// sends nothing and only reads a product-code map under that map's own mutex.
#include "shared_sdk.h"

#include "class_docs.h"
#include "kavro/kavro_sdk/futopt/futopt_batch.h"
#include "kavro/kavro_sdk/futopt/futopt_result.h"
#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/kavro_sdk/futopt/order_query.h"
#include "model_classes.h"
#include "order_method.h"
#include "py_model.h"
#include "smart_order_methods.h"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::py {

// The estimated margin: read-only attributes and the multi-line text form; made only by
// query_estimate_margin.
template <>
struct ModelClass<models::futopt::EstimateMargin> : RecordClass<models::futopt::EstimateMargin> {};

// The rows and bodies of this file's methods live in a namespace of their own: templates
// instantiated over them (fastcall, order_method) must not share names with those of another
// file's rows, which some compilers merge at link time.
namespace futopt_methods {
namespace {

namespace order_ops = kavro_sdk::futopt;
using kavro_sdk::KavroSdk;
using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderResult;
using models::stock::BatchResult;

// Only the input type varies among the single-order rows: a new order, an order result or a change
// object goes in, and one FutOptOrderResult comes out of each.
template <typename Input>
using FutoptOrderMethod = OrderMethod<OrderArguments<Input>, FutOptOrderResult>;

// The names are part of the Python interface, since arguments can be given by keyword. Renaming
// py_order would break callers that write it out.
constexpr std::string_view kPlaceOrderParams[] = {"account", "py_order", "unblock"};
// A row joins four things: the signature, a bracketed text tag, the function that converts the
// arguments, and the core operation wrapped by single_order. The input type appears both in the
// row's type and in order_arguments, and the two must agree. The 2 makes account and py_order
// required and leaves unblock optional.
constexpr FutoptOrderMethod<FutOptOrder> kPlaceOrder{{"Futopt.place_order", kPlaceOrderParams, 2},
                                                     "[place_futopt_order]: ",
                                                     &order_arguments<FutOptOrder>,
                                                     &single_order<&order_ops::place_futopt_order>};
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

// Shared by cancel_order, modify_price and modify_lot. The second argument is called order_res in
// all three, although its type differs: the order result itself for a cancellation, a change
// object for the two modifications. Renaming it changes the keyword of all three methods.
constexpr std::string_view kOrderChangeParams[] = {"account", "order_res", "unblock"};

// A cancellation needs no builder step: the FutOptOrderResult is the input as well as the output
// type, so the data of an earlier result can be passed straight in.
constexpr FutoptOrderMethod<FutOptOrderResult> kCancelOrder{{"Futopt.cancel_order", kOrderChangeParams, 2},
                                                            "[cancel_futopt_order]: ",
                                                            &order_arguments<FutOptOrderResult>,
                                                            &single_order<&order_ops::cancel_order>};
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

// The input is the FutOptModifyPrice that make_modify_price_obj returns, not the order. An order
// result given here is of the wrong type, even though the parameter is called order_res.
constexpr FutoptOrderMethod<FutOptModifyPrice> kModifyPrice{{"Futopt.modify_price", kOrderChangeParams, 2},
                                                            "[modify_futopt_price]: ",
                                                            &order_arguments<FutOptModifyPrice>,
                                                            &single_order<&order_ops::modify_price>};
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

// Pairs with make_modify_lot_obj in the same way as modify_price with its builder. The two change
// types are distinct, so a price change cannot be handed to this row by mistake.
constexpr FutoptOrderMethod<FutOptModifyLot> kModifyLot{{"Futopt.modify_lot", kOrderChangeParams, 2},
                                                        "[modify_futopt_lot]: ",
                                                        &order_arguments<FutOptModifyLot>,
                                                        &single_order<&order_ops::modify_lot>};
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
// Only the order is required. That lets a caller give a price, a price type or both, and a call
// with neither still gets past the signature: make_futopt_modify_price_from_result is then what
// judges it.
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
// Self is unnamed because nothing of the SDK is needed: the change is worked out from the order
// given. The caller gets the bare change object, not a CustomReturnType, and has to pass it on to
// modify_price or batch_modify_price for it to have an effect.
Ref make_modify_price_obj(PyObject*, const Args& a) {
  const auto order = a.get<FutOptOrderResult>(0);
  // Price and price type stay empty when left out, and no default is filled in here. With (order,
  // "20100") the core builder gets that text and no type; with (order,
  // price_type=FutOptPriceType.RangeMarket) it gets no price and that type. Choosing Limit for a
  // lone price is therefore left to the builder.
  auto price = a.opt<std::string>(1);
  const auto price_type = a.opt<FutOptPriceType>(2);
  auto modify = models::futopt::make_futopt_modify_price_from_result(order, std::move(price), price_type);
  // With no CustomReturnType to carry an error, a refused change becomes a ValueError with the
  // core's message. The raise has to leave the function, because the next line dereferences
  // modify.
  if (!modify) raise(PyExc_ValueError, modify.error().display());
  return new_py_model(std::move(*modify));
}

constexpr std::string_view kMakeModifyLotParams[] = {"order", "lot"};
// Unlike the price builder, both arguments are required: a lot change without a lot has no meaning
// and no default.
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
  // Read as a signed 64-bit integer, so zero and negative numbers convert without complaint.
  // Whether the value suits the order is for the core builder to decide in the next step.
  const auto lot = a.get<std::int64_t>(1);
  auto modify = models::futopt::make_futopt_modify_lot_from_result(order, lot);
  // The same contract as in make_modify_price_obj: a refusal is raised as ValueError and must end
  // the function before modify is dereferenced.
  if (!modify) raise(PyExc_ValueError, modify.error().display());
  return new_py_model(std::move(*modify));
}

// Shared by get_order_results and get_order_results_detail, whose bodies both read the market at
// position 1.
constexpr std::string_view kMarketParams[] = {"account", "market_type"};

constexpr Signature kGetOrderResults{"Futopt.get_order_results", kMarketParams, 1};
constexpr std::string_view kGetOrderResultsDoc =
    "Get today's all orders; active, canceled, or filled.\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account whose orders are listed\n"
    "    market_type (FutOptMarketType): the market to list; default all four (Future, Option,\n"
    "        FutureNight, OptionNight)\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of today's FutOptOrderResult\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.get_order_results(account, FutOptMarketType.FutureNight)\n"
    "    if result.is_success:\n"
    "        for order in result.data:\n"
    "            print(order.order_no, order.status)";
// The arguments are converted before with_sdk is called, for two reasons. A wrong one raises
// before the SDK mutex is taken, and the conversion reads Python objects, which needs the
// interpreter lock that with_sdk gives up. The other queries in this file follow the same pattern.
Ref get_order_results(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // An omitted market stays empty and is passed on empty, which asks for all the markets; no loop
  // over them is made here.
  const auto market_type = a.opt<FutOptMarketType>(1);
  // The callable must touch only C++ values, as it runs without the interpreter lock. model_result
  // builds Python objects, so it is applied outside, once with_sdk has returned. Capturing by
  // reference is sound because the callable is run before the locals go out of scope.
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::get_order_results(sdk, account, market_type);
  }));
}

constexpr Signature kGetOrderResultsDetail{"Futopt.get_order_results_detail", kMarketParams, 1};
constexpr std::string_view kGetOrderResultsDetailDoc =
    "Get today’s all orders; active, canceled, or filled (include order process).\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account whose orders are listed\n"
    "    market_type (FutOptMarketType): the market to list; default all four\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of today's FutOptOrderResult, each with its\n"
    "    change records in details\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.get_order_results_detail(account)\n"
    "    if result.is_success:\n"
    "        for order in result.data:\n"
    "            print(order.order_no, order.details)";
// The arguments and flow equal those of get_order_results; only the core operation differs. A
// change to how one of them reads its arguments belongs in the other too, since they share
// kMarketParams.
Ref get_order_results_detail(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  const auto market_type = a.opt<FutOptMarketType>(1);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::get_order_results_detail(sdk, account, market_type);
  }));
}

// Here the dates come before the market, while filled_history puts the market first. The two lists
// cannot be merged without breaking positional calls.
constexpr std::string_view kOrderHistoryParams[] = {"account", "start_date", "end_date", "market_type"};
constexpr Signature kOrderHistory{"Futopt.order_history", kOrderHistoryParams, 3};
constexpr std::string_view kOrderHistoryDoc =
    "Retrieve order in the record\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account whose orders are listed\n"
    "    start_date (str): the first day, \"%Y/%m/%d\" or \"%Y%m%d\"\n"
    "    end_date (str): the last day, in the same forms, at most 30 days after start_date\n"
    "    market_type (FutOptMarketType): the market to list; default all four\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptOrderResult of the period\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.order_history(account, \"20250101\", \"20250120\")";
// The dates are handed on as the text the caller gave. This function neither parses them nor
// compares them, so a problem with their form or span shows up in the operation's outcome and
// reaches Python through model_result, not as a TypeError.
Ref order_history(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  const auto start_date = a.get<std::string>(1);
  const auto end_date = a.get<std::string>(2);
  const auto market_type = a.opt<FutOptMarketType>(3);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::order_history(sdk, account, start_date, end_date, market_type);
  }));
}

// The market is at position 1 and is required; the end date is last, so that it can be left out.
// Arguments in the order of order_history fail here at once, because a str stands where a
// FutOptMarketType is expected.
constexpr std::string_view kFilledHistoryParams[] = {"account", "market_type", "start_date", "end_date"};
constexpr Signature kFilledHistory{"Futopt.filled_history", kFilledHistoryParams, 3};
constexpr std::string_view kFilledHistoryDoc =
    "Retrieve filled data in the record\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account whose fills are listed\n"
    "    market_type (FutOptMarketType): the market of the fills\n"
    "    start_date (str): the first day, \"%Y/%m/%d\" or \"%Y%m%d\"\n"
    "    end_date (str): the last day, in the same forms, at most 30 days after start_date; default\n"
    "        none (the gateway's own end)\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptFilledData of the period\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.filled_history(account, FutOptMarketType.Future, \"20250101\")\n"
    "    if result.is_success:\n"
    "        for fill in result.data:\n"
    "            print(fill.symbol, fill.filled_lot, fill.filled_price)";
Ref filled_history(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // Read with get, not opt: fills are asked for one market at a time, and there is no form of the
  // call that covers all of them.
  const auto market_type = a.get<FutOptMarketType>(1);
  const auto start_date = a.get<std::string>(2);
  // Left empty when not given. No end date, such as today's, is put in its place here, so the
  // operation can tell an open period from a closed one.
  const auto end_date = a.opt<std::string>(3);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::get_filled(sdk, account, market_type, start_date, end_date);
  }));
}

// ---- batches

template <typename Entry>
using FutoptBatchMethod = OrderMethod<OrderArguments<std::vector<Entry>>, std::vector<FutOptOrderResult>>;

// Serves the four batch rows. The entry type of orders differs from row to row and is fixed by the
// template argument of FutoptBatchMethod, not by this list.
constexpr std::string_view kBatchParams[] = {"account", "orders"};

// The whole list is one argument and goes to the core operation in one call, so batch_order takes
// the place of single_order and the result type is a vector. The overall success and the answer to
// each order are separate: a caller has to look at the entries as well, as the example in the doc
// text does with error_message.
constexpr FutoptBatchMethod<FutOptOrder> kBatchPlaceOrder{{"Futopt.batch_place_order", kBatchParams, 2},
                                                          "[batch_place_futopt_order]: ",
                                                          &order_arguments<std::vector<FutOptOrder>>,
                                                          &batch_order<&order_ops::batch_place_futopt_order>};
constexpr std::string_view kBatchPlaceOrderDoc =
    "Send in a new batch order\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account that places the orders\n"
    "    orders (list[FutOptOrder]): at most 30 orders, sent in one request\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptOrderResult, one per order, each with the\n"
    "    gateway's answer to that order\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.batch_place_order(account, [order1, order2])\n"
    "    if result.is_success:\n"
    "        for order in result.data:\n"
    "            print(order.order_no, order.error_message)";

// The entries are change objects, each made beforehand by a call of make_modify_lot_obj. An entry
// that the builder refuses raises there, before a batch exists, so one bad change does not surface
// halfway through this call.
constexpr FutoptBatchMethod<FutOptModifyLot> kBatchModifyLot{{"Futopt.batch_modify_lot", kBatchParams, 2},
                                                             "[batch_modify_futopt_lot]: ",
                                                             &order_arguments<std::vector<FutOptModifyLot>>,
                                                             &batch_order<&order_ops::batch_modify_lot>};
constexpr std::string_view kBatchModifyLotDoc =
    "Batch modify order lot\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the orders\n"
    "    orders (list[FutOptModifyLot]): at most 30 changes, as make_modify_lot_obj made them\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptOrderResult of the changed orders\n"
    "\n"
    "For example :\n"
    "    changes = [sdk.futopt.make_modify_lot_obj(order, 1) for order in orders]\n"
    "    result = sdk.futopt.batch_modify_lot(account, changes)";

// The vector type is named twice, once through FutoptBatchMethod and once in order_arguments. Both
// must hold the same entry type as the core operation takes, or the row does not fit together.
constexpr FutoptBatchMethod<FutOptModifyPrice> kBatchModifyPrice{
    {"Futopt.batch_modify_price", kBatchParams, 2},
    "[batch_modify_futopt_price]: ",
    &order_arguments<std::vector<FutOptModifyPrice>>,
    &batch_order<&order_ops::batch_modify_price>};
constexpr std::string_view kBatchModifyPriceDoc =
    "Batch Modify order price\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the orders\n"
    "    orders (list[FutOptModifyPrice]): at most 30 changes, as make_modify_price_obj made them\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptOrderResult of the changed orders\n"
    "\n"
    "For example :\n"
    "    changes = [sdk.futopt.make_modify_price_obj(order, \"20100\") for order in orders]\n"
    "    result = sdk.futopt.batch_modify_price(account, changes)";

// The entries are order results, the same type that get_order_results lists. Its data can
// therefore be filtered in Python and passed in as it is, with no builder in between.
constexpr FutoptBatchMethod<FutOptOrderResult> kBatchCancelOrder{
    {"Futopt.batch_cancel_order", kBatchParams, 2},
    "[batch_cancel_order]: ",
    &order_arguments<std::vector<FutOptOrderResult>>,
    &batch_order<&order_ops::batch_cancel>};
constexpr std::string_view kBatchCancelOrderDoc =
    "Batch cancel active order\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the orders\n"
    "    orders (list[FutOptOrderResult]): at most 30 orders, as a query or an order report returned them\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptOrderResult of the cancelled orders\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.batch_cancel_order(account, orders)";

// This method has no body of its own: the account is the only argument, so account_query makes the
// function from the core operation in the method table. A second parameter would call for a
// written body like those around it.
constexpr Signature kBatchOrderLists{"Futopt.batch_order_lists", kAccountParams, 1};
constexpr std::string_view kBatchOrderListsDoc =
    "Get batch order record list\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account whose batches of today are listed\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of BatchResult\n"
    "\n"
    "For example :\n"
    "    batches = sdk.futopt.batch_order_lists(account)\n"
    "    if batches.is_success:\n"
    "        for batch in batches.data:\n"
    "            print(batch.batch_seq_no)";

constexpr std::string_view kBatchDetailParams[] = {"account", "batch"};
// Both arguments are required, since the batch is what selects the orders. It is expected to come
// from batch_order_lists, which makes this the second of two calls.
constexpr Signature kBatchOrderDetail{"Futopt.batch_order_detail", kBatchDetailParams, 2};
constexpr std::string_view kBatchOrderDetailDoc =
    "Check execution status of batch list\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account of the batch\n"
    "    batch (BatchResult): the batch, as batch_order_lists returned it\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FutOptOrderResult of the batch's orders\n"
    "\n"
    "For example :\n"
    "    batches = sdk.futopt.batch_order_lists(account)\n"
    "    result = sdk.futopt.batch_order_detail(account, batches.data[0])";
Ref batch_order_detail(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // BatchResult is the type of the stock models, used for futures batches as well. A change to
  // that model for the stock side therefore reaches this method too.
  const auto batch = a.get<BatchResult>(1);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::batch_order_detail(sdk, account, batch);
  }));
}

constexpr std::string_view kEstimateMarginParams[] = {"account", "order"};
constexpr Signature kQueryEstimateMargin{"Futopt.query_estimate_margin", kEstimateMarginParams, 2};
constexpr std::string_view kQueryEstimateMarginDoc =
    "Query symbol require margin\n"
    "\n"
    "Args:\n"
    "    account (Account): the futures/options account\n"
    "    order (FutOptOrder): the order to estimate; it is judged as place_order judges it, but not placed\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the EstimateMargin of the order\n"
    "\n"
    "For example :\n"
    "    result = sdk.futopt.query_estimate_margin(account, order)\n"
    "    if result.is_success:\n"
    "        print(result.data.estimate_margin)";
// The outcome is returned as a CustomReturnType, so an order that the core refuses is a failed
// result. Only an argument of the wrong type raises.
Ref query_estimate_margin(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // Not const, unlike the account, because the operation takes the order by move. The local copy
  // is spent after the call, and the callable must not be run a second time. The caller's Python
  // object is a separate matter: get has already made the C++ value from it.
  auto order = a.get<FutOptOrder>(1);
  return model_result(with_sdk(operation_sdk(self), [&](kavro_sdk::KavroSdk& sdk) {
    return order_ops::query_estimate_margin(sdk, account, std::move(order));
  }));
}

constexpr std::string_view kConvertSymbolParams[] = {"stock_symbol", "expiry_date", "strike_price",
                                                     "call_put"};
// Two arguments are enough for a futures symbol; the strike price and the side are needed on top
// for an option. The signature cannot express that the last two belong together, so a call with
// only one of them passes this stage.
constexpr Signature kConvertSymbol{"Futopt.convert_symbol", kConvertSymbolParams, 2};
constexpr std::string_view kConvertSymbolDoc =
    "Convert symbol to order or subscribe marketdata\n"
    "\n"
    "Args:\n"
    "    stock_symbol (str): the product code, for example \"FITX\" (TAIEX futures) or \"TXO\" (TAIEX\n"
    "        options), from the product lists that a login loads: before the first login every\n"
    "        product raises ValueError \"Symbol Name error\"\n"
    "    expiry_date (str): the month of expiry, \"YYYYMM\", of this year or next\n"
    "    strike_price (float): the strike price of an option\n"
    "    call_put (CallPut): the side of an option; with strike_price it makes an option symbol,\n"
    "        otherwise a futures symbol is made\n"
    "\n"
    "For example :\n"
    "    sdk.futopt.convert_symbol(\"TXO\", \"202601\", 18000, CallPut.Call)\n"
    "\n"
    "Return:\n"
    "    Order Symbol in string";
Ref convert_symbol(PyObject* self, const Args& a) {
  auto stock_symbol = a.get<std::string>(0);
  auto expiry_date = a.get<std::string>(1);
  // Both optional values go on as they are, and the core decides from them which kind of symbol to
  // make. Four arguments, as in ("TXO", month, 18000, CallPut.Call), ask for an option; with the
  // first two alone both values are empty and a futures symbol results. An integer strike such as
  // 18000 is read as a double.
  const auto strike_price = a.opt<double>(2);
  const auto call_put = a.opt<CallPut>(3);
  // Although nothing is sent, this still goes through with_sdk, because the operation takes the
  // SDK and reads the product codes kept there. It can thus wait for another call that holds the
  // mutex during its exchange with the gateway.
  auto symbol = with_sdk(operation_sdk(self), [&](kavro_sdk::KavroSdk& sdk) {
    return order_ops::convert_symbol(sdk, stock_symbol, expiry_date, strike_price, call_put);
  });
  // This method promises a bare str, so a failure cannot be put into a result object and is raised
  // as ValueError. As in the builders, the raise must end the function before symbol is
  // dereferenced.
  if (!symbol) raise(PyExc_ValueError, symbol.error().display());
  return Convert<std::string>::to(*symbol);
}

// In the order of the class's method table.
constexpr Method kFutoptMethods[] = {
    order_method_entry<kPlaceOrder>(kPlaceOrderDoc),
    order_method_entry<kCancelOrder>(kCancelOrderDoc),
    {&kMakeModifyPriceObj, &fastcall<kMakeModifyPriceObj, make_modify_price_obj>, kMakeModifyPriceObjDoc},
    {&kMakeModifyLotObj, &fastcall<kMakeModifyLotObj, make_modify_lot_obj>, kMakeModifyLotObjDoc},
    order_method_entry<kModifyPrice>(kModifyPriceDoc),
    order_method_entry<kModifyLot>(kModifyLotDoc),
    {&kGetOrderResults, &fastcall<kGetOrderResults, get_order_results>, kGetOrderResultsDoc},
    {&kGetOrderResultsDetail, &fastcall<kGetOrderResultsDetail, get_order_results_detail>,
     kGetOrderResultsDetailDoc},
    {&kOrderHistory, &fastcall<kOrderHistory, order_history>, kOrderHistoryDoc},
    {&kFilledHistory, &fastcall<kFilledHistory, filled_history>, kFilledHistoryDoc},
    order_method_entry<kBatchPlaceOrder>(kBatchPlaceOrderDoc),
    order_method_entry<kBatchModifyLot>(kBatchModifyLotDoc),
    order_method_entry<kBatchModifyPrice>(kBatchModifyPriceDoc),
    order_method_entry<kBatchCancelOrder>(kBatchCancelOrderDoc),
    {&kBatchOrderLists, &fastcall<kBatchOrderLists, account_query<&order_ops::batch_order_lists>>,
     kBatchOrderListsDoc},
    {&kBatchOrderDetail, &fastcall<kBatchOrderDetail, batch_order_detail>, kBatchOrderDetailDoc},
    {&kQueryEstimateMargin, &fastcall<kQueryEstimateMargin, query_estimate_margin>, kQueryEstimateMarginDoc},
    {&kConvertSymbol, &fastcall<kConvertSymbol, convert_symbol>, kConvertSymbolDoc},
};

// The constructor of FutOptOrder: arguments converted in the order of the signature, so that the
// first wrong argument is the one refused.
Ref futopt_order_new(PyTypeObject* type, const Args& a) {
  // One statement for each argument is what fixes the order. C++ leaves the order in which the
  // arguments of a function call are evaluated unspecified, so moving these conversions into the
  // call of new_futopt_order could report a later wrong argument first.
  const auto market_type = a.get<FutOptMarketType>(0);
  const auto price_type = a.get<FutOptPriceType>(1);
  const auto time_in_force = a.get<TimeInForce>(2);
  const auto order_type = a.get<FutOptOrderType>(3);
  const auto buy_sell = a.get<BSAction>(4);
  auto symbol = a.get<std::string>(5);
  // From here on the arguments may be left out and stay empty. The example of place_order gives
  // six by position and lot=1 and price="20000" by keyword: positions 8 and 9 are then set, while
  // 6, 7 and 10 are empty. Defaults for empty ones are up to new_futopt_order.
  const auto buy_sell2 = a.opt<BSAction>(6);
  auto symbol2 = a.opt<std::string>(7);
  const auto lot = a.opt<std::int64_t>(8);
  auto price = a.opt<std::string>(9);
  auto user_def = a.opt<std::string>(10);
  // The texts are moved, which is why they are not const above; they must not be used after this.
  // The values are passed in the order of the signature, and several neighbours share a type, so a
  // swap of price and user_def would still compile.
  return adopt_record<FutOptOrder>(
      type, models::futopt::new_futopt_order(market_type, price_type, time_in_force, order_type, buy_sell,
                                             std::move(symbol), buy_sell2, std::move(symbol2), lot,
                                             std::move(price), std::move(user_def)));
}

}  // namespace
}  // namespace futopt_methods

const TypeDef& futopt_class() {
  // Never destroyed (see stock_class).
  static const std::vector<Method>& methods = *new std::vector<Method>([] {
    // The rows are copied into a vector because the full table comes from two sources: the array
    // above and the smart-order rows, which are only available through a function call. The order
    // of the copy is the order of the class's methods.
    std::vector<Method> all(std::begin(futopt_methods::kFutoptMethods),
                            std::end(futopt_methods::kFutoptMethods));
    const auto smart = futopt_smart_order_methods();
    // Appended at the end, so the smart-order rows close the table. The rows themselves are
    // copied, and smart is not needed once the lambda returns.
    all.insert(all.end(), smart.begin(), smart.end());
    return all;
  }());
  // Declared after methods because it is built from it. Both are function-local statics, which C++
  // initialises once, on the first call and without a race between threads; later calls return the
  // same definition.
  static const TypeDef def = operation_def("Futopt", {}, methods);
  return def;
}

// This class can be made from Python, unlike EstimateMargin, so its definition is written out
// instead of being inherited from RecordClass alone. It is built on first use and then shared.
const TypeDef& ModelClass<models::futopt::FutOptOrder>::def() {
  static const TypeDef def = [] {
    // record_def supplies what follows from the model itself, here with the text form switched on.
    // The two assignments below add the constructor, and they have to be made before d is returned
    // into the constant def.
    TypeDef d = record_def<models::futopt::FutOptOrder, RecordOptions{.text_form = true}>();
    // The same signature is given twice, as the pointer stored here and as the template argument
    // in the next line. They must match, so that the arguments are sorted by the signature that
    // the class shows. Its positions are those futopt_order_new reads, 0 to 10.
    d.constructor = &docs::kFutOptOrderNew;
    d.construct = &constructor<docs::kFutOptOrderNew, futopt_methods::futopt_order_new>;
    return d;
  }();
  return def;
}

}  // namespace kavro::py

// The Stock class: the methods that act on the shared SDK of the CoreSDK it was taken from.
//
// The order-changing methods (place_order, cancel_order, modify_price, modify_quantity and their
// batch forms) are rows of order_method.h over the core order path: checks and command under the
// SDK mutex, signature and wait without it. The batch rows have no unblock argument.
//
// The order queries (get_order_results, get_order_results_detail, order_history, filled_history,
// batch_order_lists, batch_order_detail) release the interpreter lock and hold the SDK mutex for
// their whole exchange with the gateway (with_sdk): the operation sends and waits inside
// (kavro/kavro_sdk/stock/order_result.h, kavro/kavro_sdk/stock/batch.h).
//
// The builders make_modify_price_obj and make_modify_quantity_obj take no SDK lock at all: they
// only read the OrderResult given.
//
// The information methods (margin_quota, daytrade_and_stock_info, query_symbol_quote,
// query_symbol_snapshot) are synchronous like the order queries; they pass their arguments on
// unchecked (the market type and the stock types are the operation's to default and refuse).
#include "shared_sdk.h"

#include "class_docs.h"
#include "glue/gil.h"
#include "kavro/kavro_sdk/stock/batch.h"
#include "kavro/kavro_sdk/stock/order.h"
#include "kavro/kavro_sdk/stock/order_result.h"
#include "kavro/kavro_sdk/stock/stock_info.h"
#include "logging/log.h"
#include "model_classes.h"
#include "order_method.h"
#include "py_model.h"
#include "smart_order_methods.h"

#include <expected>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::py {

// These specializations give each record type its Python class. They must stay above the methods
// that return the records: a specialization has to be declared before the first use that would
// instantiate the primary template for the same type.
template <>
struct ModelClass<models::stock::MarginShortQuota> : RecordClass<models::stock::MarginShortQuota> {};
template <>
struct ModelClass<models::stock::DayTradeStockInfo> : RecordClass<models::stock::DayTradeStockInfo> {};
// One class serves two methods: query_symbol_quote returns a single SymbolQuote,
// query_symbol_snapshot a list of them.
template <>
struct ModelClass<models::stock::SymbolQuote> : RecordClass<models::stock::SymbolQuote> {};

// The rows and bodies of this file's methods live in a namespace of their own: templates
// instantiated over them (fastcall, order_method) must not share names with those of another
// file's rows, which some compilers merge at link time.
namespace stock_methods {
namespace {

namespace order_ops = kavro_sdk::stock;
namespace batch_ops = kavro_sdk::stock::batch;
using kavro_sdk::KavroSdk;
using models::stock::BatchResult;
using models::stock::ModifyPrice;
using models::stock::ModifyQuantity;
using models::stock::OrderInput;
using models::stock::OrderResult;

// Fixes the result of a single-order row to OrderResult and leaves only the input type open.
// Placing takes an OrderInput, cancelling an OrderResult, and the two changes a ModifyPrice or a
// ModifyQuantity, so each row's argument parser and its command function must agree on the same
// Input.
template <typename Input>
using StockOrderMethod = OrderMethod<OrderArguments<Input>, OrderResult>;

// The Python Order input becomes the core order before the checks.
std::expected<order_ops::StockOrderCommand, GeneralError> place_order_input(
    KavroSdk& sdk, const models::auth::Account& account, OrderInput input, bool is_async) {
  // The input was taken by value, so the conversion may consume it. The conversion has no error
  // path of its own; a GeneralError returned from here comes from the core place_order.
  return order_ops::place_order(sdk, account, models::stock::order_into_request(std::move(input)), is_async);
}

// The position of a name is the index under which its argument is read, here 0 to 2. The names are
// also what Python callers write as keywords, so renaming one breaks their calls.
constexpr std::string_view kPlaceOrderParams[] = {"account", "py_order", "unblock"};
// The 2 in the signature counts the leading parameters that must be given: account and py_order
// are required, unblock may be left out. The row has to be constexpr because the method table
// passes it to order_method_entry as a template argument. It needs the adapter place_order_input,
// since the core place_order takes a core order and not the OrderInput that Python supplies.
constexpr StockOrderMethod<OrderInput> kPlaceOrder{{"Stock.place_order", kPlaceOrderParams, 2},
                                                   "[place_order]: ",
                                                   &order_arguments<OrderInput>,
                                                   &single_order<&place_order_input>};
constexpr std::string_view kPlaceOrderDoc =
    "Send in a new order\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account that places the order\n"
    "    py_order (Order): the order\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False. In this mode the\n"
    "        order result may not carry the whole order information.\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the OrderResult of the order\n"
    "\n"
    "For example :\n"
    "    order = Order(BSAction.Buy, \"2881\", 2000, MarketType.Common, PriceType.Limit, TimeInForce.ROD,\n"
    "                  OrderType.Stock, price=\"66\")\n"
    "    result = sdk.stock.place_order(account, order)\n"
    "    if result.is_success:\n"
    "        print(result.data.order_no)";

constexpr Signature kGetOrderResults{"Stock.get_order_results", kAccountParams, 1};
constexpr std::string_view kGetOrderResultsDoc =
    "Get today’s all orders; active, canceled, or filled.\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account whose orders are listed\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of today's OrderResult\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.get_order_results(account)\n"
    "    if result.is_success:\n"
    "        for order in result.data:\n"
    "            print(order.order_no, order.status)";
// Works in three steps whose order matters. The account is read from the Python arguments while
// the interpreter lock is held, the query runs inside with_sdk on plain C++ values, and
// model_result builds the Python objects once with_sdk has returned.
Ref get_order_results(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    // Runs with the interpreter lock released, so nothing in this lambda may touch self, the
    // arguments or another Python object. The account was extracted beforehand for that reason.
    return order_ops::order_result::get_order_results(sdk, account);
  }));
}

constexpr Signature kGetOrderResultsDetail{"Stock.get_order_results_detail", kAccountParams, 1};
constexpr std::string_view kGetOrderResultsDetailDoc =
    "Get today’s all orders; active, canceled, or filled (include order process).\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account whose orders are listed\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of today's OrderResult, each with its\n"
    "    modification records in details\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.get_order_results_detail(account)\n"
    "    if result.is_success:\n"
    "        for order in result.data:\n"
    "            print(order.order_no, order.details)";
// Takes the same path as get_order_results and differs only in the operation it calls, the one
// that also fetches the modification records. A change to the locking or argument handling of one
// normally belongs in the other too.
Ref get_order_results_detail(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::order_result::get_order_results_detail(sdk, account);
  }));
}

// Shared by cancel_order, modify_price and modify_quantity. The second keyword is therefore
// order_res in all three, even where the value is a ModifyPrice or a ModifyQuantity, and renaming
// it would change the Python interface of three methods at once.
constexpr std::string_view kOrderChangeParams[] = {"account", "order_res", "unblock"};

// OrderResult is both the input and the result here, so the result of place_order or of a query
// can be handed in unchanged. No adapter is needed as in kPlaceOrder: the core cancel_order
// already takes the type that the parser produces.
constexpr StockOrderMethod<OrderResult> kCancelOrder{{"Stock.cancel_order", kOrderChangeParams, 2},
                                                     "[cancel_order]: ",
                                                     &order_arguments<OrderResult>,
                                                     &single_order<&order_ops::cancel_order>};
constexpr std::string_view kCancelOrderDoc =
    "Cancel an active order\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the order\n"
    "    order_res (OrderResult): the order, as place_order, a query or an order report returned it\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the OrderResult of the cancelled order\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.cancel_order(account, placed.data)";

// The argument named order_res must be a ModifyPrice, not the order itself. A caller first turns
// the OrderResult into one with make_modify_price_obj, which can fail by itself, and then submits
// it through this row.
constexpr StockOrderMethod<ModifyPrice> kModifyPrice{{"Stock.modify_price", kOrderChangeParams, 2},
                                                     "[modify_price]: ",
                                                     &order_arguments<ModifyPrice>,
                                                     &single_order<&order_ops::modify_price>};
constexpr std::string_view kModifyPriceDoc =
    "Modify order price\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the order\n"
    "    order_res (ModifyPrice): the change, as make_modify_price_obj made it\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the OrderResult of the changed order\n"
    "\n"
    "For example :\n"
    "    change = sdk.stock.make_modify_price_obj(placed.data, \"66.5\")\n"
    "    result = sdk.stock.modify_price(account, change)";

// Follows the same two steps as kModifyPrice: make_modify_quantity_obj builds the change locally,
// and this row sends it. Because the parser is instantiated for ModifyQuantity, a price change
// does not fit here although the parameter names are the same.
constexpr StockOrderMethod<ModifyQuantity> kModifyQuantity{{"Stock.modify_quantity", kOrderChangeParams, 2},
                                                           "[modify_quantity]: ",
                                                           &order_arguments<ModifyQuantity>,
                                                           &single_order<&order_ops::modify_quantity>};
constexpr std::string_view kModifyQuantityDoc =
    "Modify order quantity\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the order\n"
    "    order_res (ModifyQuantity): the change, as make_modify_quantity_obj made it\n"
    "    unblock (bool): ask the gateway for its non-blocking mode; default False\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the OrderResult of the changed order\n"
    "\n"
    "For example :\n"
    "    change = sdk.stock.make_modify_quantity_obj(placed.data, 1000)\n"
    "    result = sdk.stock.modify_quantity(account, change)";

// Shared by order_history and filled_history, which differ in how many of the names they require.
// The bodies read the dates at indexes 1 and 2, so the order of the names must not change.
constexpr std::string_view kDateRangeParams[] = {"account", "start_date", "end_date"};

// Two required parameters: order_history needs a start date, and only end_date may be omitted. The
// count has to match the body, which reads index 1 with get and index 2 with opt.
constexpr Signature kOrderHistory{"Stock.order_history", kDateRangeParams, 2};
constexpr std::string_view kOrderHistoryDoc =
    "Retrieve order in the record\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account whose orders are listed\n"
    "    start_date (str): the first day, \"%Y/%m/%d\" or \"%Y%m%d\"\n"
    "    end_date (str): the last day, in the same forms, at most 30 days after start_date; empty\n"
    "        means today\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of OrderResult of the period\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.order_history(account, \"20250101\", \"20250120\")";
Ref order_history(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // Both dates are turned into C++ strings here, before with_sdk gives up the interpreter lock.
  // Neither their form nor the length of the period is checked at this point; the text goes to the
  // operation as the caller wrote it.
  const auto start_date = a.get<std::string>(1);
  // A missing end date is passed on as missing instead of being replaced by today's date here, so
  // the choice of the default stays in one place, the operation.
  const auto end_date = a.opt<std::string>(2);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::order_result::order_history(sdk, account, start_date, end_date);
  }));
}

// Only the account is required, unlike in order_history. With the same parameter names,
// filled_history(account) is a complete call, while order_history(account) lacks its start date.
constexpr Signature kFilledHistory{"Stock.filled_history", kDateRangeParams, 1};
constexpr std::string_view kFilledHistoryDoc =
    "Retrieve filled data in the record\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account whose fills are listed\n"
    "    start_date (str): the first day, \"%Y/%m/%d\" or \"%Y%m%d\"; empty means today\n"
    "    end_date (str): the last day, in the same forms, at most 30 days after start_date; empty\n"
    "        means today\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of FilledData of the period\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.filled_history(account)\n"
    "    if result.is_success:\n"
    "        for fill in result.data:\n"
    "            print(fill.stock_no, fill.filled_qty, fill.filled_price)";
Ref filled_history(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // Read with opt because the signature requires one argument only. For filled_history(account)
  // both dates are absent; for filled_history(account, "20250101") just the end date is. Raising
  // the required count or switching to get would break the short form.
  const auto start_date = a.opt<std::string>(1);
  const auto end_date = a.opt<std::string>(2);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::order_result::filled_history(sdk, account, start_date, end_date);
  }));
}

constexpr std::string_view kMakeModifyPriceParams[] = {"order", "price", "price_type"};
// Only the order is required, so that a caller can give a price, a price type or both. In
// make_modify_price_obj(order, price_type=PriceType.LimitUp) index 1 stays empty and index 2 is
// filled, which is why the body must read each of them with opt.
constexpr Signature kMakeModifyPriceObj{"Stock.make_modify_price_obj", kMakeModifyPriceParams, 1};
constexpr std::string_view kMakeModifyPriceObjDoc =
    "Set price change for order\n"
    "\n"
    "Args:\n"
    "    order (OrderResult): the order to change\n"
    "    price (str): the new price as decimal text\n"
    "    price_type (PriceType): the new price type; PriceType.Limit when only a price is given\n"
    "\n"
    "Return:\n"
    "    ModifyPrice, for modify_price or batch_modify_price\n"
    "\n"
    "For example :\n"
    "    change = sdk.stock.make_modify_price_obj(order, \"66.5\")\n"
    "    change = sdk.stock.make_modify_price_obj(order, price_type=PriceType.LimitUp)";
// The first parameter has no name because the instance is not used: no SDK is fetched and nothing
// is sent. The change is computed from the given OrderResult alone, so an outdated OrderResult
// gives a change based on outdated data.
Ref make_modify_price_obj(PyObject*, const Args& a) {
  const auto order = a.get<OrderResult>(0);
  auto price = a.opt<std::string>(1);
  const auto price_type = a.opt<PriceType>(2);
  // Which combinations of price and price type are acceptable is decided in this call, including
  // the case where the caller gave neither. The method itself adds no check.
  auto modify = models::stock::make_modify_price_from_result(order, std::move(price), price_type);
  // A refused change becomes a Python ValueError and not a CustomReturnType with is_success false,
  // so callers must catch it. The raise has to leave the function, because the next line
  // dereferences modify, which is undefined for an expected that holds an error.
  if (!modify) raise(PyExc_ValueError, modify.error().display());
  return new_py_model(std::move(*modify));
}

constexpr std::string_view kMakeModifyQuantityParams[] = {"order", "quantity"};
// Both parameters are required: unlike a price change, a quantity change has no second field that
// could stand in for a missing value.
constexpr Signature kMakeModifyQuantityObj{"Stock.make_modify_quantity_obj", kMakeModifyQuantityParams, 2};
constexpr std::string_view kMakeModifyQuantityObjDoc =
    "Set quantity change for order\n"
    "\n"
    "Args:\n"
    "    order (OrderResult): the order to change\n"
    "    quantity (int): the order's total quantity after the change, in shares\n"
    "\n"
    "Return:\n"
    "    ModifyQuantity, for modify_quantity or batch_modify_quantity\n"
    "\n"
    "For example :\n"
    "    change = sdk.stock.make_modify_quantity_obj(order, 1000)";
// Mirrors make_modify_price_obj: it reads the arguments, lets the model function judge them, and
// raises ValueError on refusal. Since it never enters with_sdk, it neither waits for the SDK mutex
// nor releases the interpreter lock.
Ref make_modify_quantity_obj(PyObject*, const Args& a) {
  const auto order = a.get<OrderResult>(0);
  // The quantity is the total wanted after the change, not the amount to take off: to cut an order
  // of 3000 shares by 1000, pass 2000. Zero and negative numbers are not filtered here and go on
  // to make_modify_quantity_from_result.
  const auto quantity = a.get<std::int64_t>(1);
  auto modify = models::stock::make_modify_quantity_from_result(order, quantity);
  if (!modify) raise(PyExc_ValueError, modify.error().display());
  return new_py_model(std::move(*modify));
}

// ---- batches

template <typename Entry>
using StockBatchMethod = OrderMethod<OrderArguments<std::vector<Entry>>, std::vector<OrderResult>>;

// The Python Order inputs become core orders, in sequence order, before the checks.
std::expected<batch_ops::StockBatchCommand, GeneralError> batch_place_inputs(
    KavroSdk& sdk, const models::auth::Account& account, std::vector<OrderInput> inputs) {
  // A second vector is needed because the element type changes from OrderInput to the core Order.
  std::vector<models::stock::Order> orders;
  orders.reserve(inputs.size());
  // Each input is moved from, so inputs holds only spent values after the loop and must not be
  // read again. Positions are kept: the third Python order becomes the third core order. An empty
  // list skips the loop and reaches batch_place_order as an empty vector.
  for (OrderInput& input : inputs) orders.push_back(models::stock::order_into_request(std::move(input)));
  return batch_ops::batch_place_order(sdk, account, std::move(orders));
}

// Shared by the four batch rows, each of which requires both names. The second keyword is orders
// in all of them, whether the list holds new orders, changes or orders to cancel.
constexpr std::string_view kBatchParams[] = {"account", "orders"};

// Batch rows use batch_order where single rows use single_order, because their command functions
// take no is_async flag. As with kPlaceOrder, placing is the one batch operation that needs an
// adapter from the Python input type.
constexpr StockBatchMethod<OrderInput> kBatchPlaceOrder{{"Stock.batch_place_order", kBatchParams, 2},
                                                        "[batch_place_order]: ",
                                                        &order_arguments<std::vector<OrderInput>>,
                                                        &batch_order<&batch_place_inputs>};
constexpr std::string_view kBatchPlaceOrderDoc =
    "Send in a new batch order\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account that places the orders\n"
    "    orders (list[Order]): at most 30 orders, sent in one request\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of OrderResult, one per order, each with the\n"
    "    gateway's answer to that order\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.batch_place_order(account, [order1, order2])\n"
    "    if result.is_success:\n"
    "        for order in result.data:\n"
    "            print(order.order_no, order.error_message)";

// The core function is used directly, since the parser already yields the vector of ModifyQuantity
// it takes. The list is typed as a whole, so quantity and price changes cannot be mixed in one
// batch.
constexpr StockBatchMethod<ModifyQuantity> kBatchModifyQuantity{
    {"Stock.batch_modify_quantity", kBatchParams, 2},
    "[batch_modify_quantity]: ",
    &order_arguments<std::vector<ModifyQuantity>>,
    &batch_order<&batch_ops::batch_modify_quantity>};
constexpr std::string_view kBatchModifyQuantityDoc =
    "Batch modify order quantity\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the orders\n"
    "    orders (list[ModifyQuantity]): at most 30 changes, as make_modify_quantity_obj made them\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of OrderResult of the changed orders\n"
    "\n"
    "For example :\n"
    "    changes = [sdk.stock.make_modify_quantity_obj(order, 1000) for order in orders]\n"
    "    result = sdk.stock.batch_modify_quantity(account, changes)";

// Price changes have a row of their own next to kBatchModifyQuantity because the entry type
// selects both the parser and the core function. Those two must be changed together.
constexpr StockBatchMethod<ModifyPrice> kBatchModifyPrice{{"Stock.batch_modify_price", kBatchParams, 2},
                                                          "[batch_modify_price]: ",
                                                          &order_arguments<std::vector<ModifyPrice>>,
                                                          &batch_order<&batch_ops::batch_modify_price>};
constexpr std::string_view kBatchModifyPriceDoc =
    "Batch Modify order price\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the orders\n"
    "    orders (list[ModifyPrice]): at most 30 changes, as make_modify_price_obj made them\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of OrderResult of the changed orders\n"
    "\n"
    "For example :\n"
    "    changes = [sdk.stock.make_modify_price_obj(order, \"66.5\") for order in orders]\n"
    "    result = sdk.stock.batch_modify_price(account, changes)";

// Input and result are both vectors of OrderResult, so the data returned by batch_place_order can
// be passed here as it is.
constexpr StockBatchMethod<OrderResult> kBatchCancelOrder{{"Stock.batch_cancel_order", kBatchParams, 2},
                                                          "[batch_cancel_order]: ",
                                                          &order_arguments<std::vector<OrderResult>>,
                                                          &batch_order<&batch_ops::batch_cancel_order>};
constexpr std::string_view kBatchCancelOrderDoc =
    "Batch cancel  active order\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the orders\n"
    "    orders (list[OrderResult]): at most 30 orders, as a batch, a query or an order report\n"
    "        returned them\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of OrderResult of the cancelled orders\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.batch_cancel_order(account, placed.data)";

// No body of its own appears in this section: the method needs just the account, so the method
// table builds it from the account_query template and the core operation.
constexpr Signature kBatchOrderLists{"Stock.batch_order_lists", kAccountParams, 1};
constexpr std::string_view kBatchOrderListsDoc =
    "Get batch order record list\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account whose batches of today are listed\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of BatchResult\n"
    "\n"
    "For example :\n"
    "    batches = sdk.stock.batch_order_lists(account)\n"
    "    if batches.is_success:\n"
    "        for batch in batches.data:\n"
    "            print(batch.batch_seq_no)";

constexpr std::string_view kBatchDetailParams[] = {"account", "batch"};
// Both parameters are required. The batch is the BatchResult object itself and not its sequence
// number, so a caller normally runs batch_order_lists first.
constexpr Signature kBatchOrderDetail{"Stock.batch_order_detail", kBatchDetailParams, 2};
constexpr std::string_view kBatchOrderDetailDoc =
    "Check execution status of  batch list\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account of the batch\n"
    "    batch (BatchResult): the batch, as batch_order_lists returned it\n"
    "\n"
    "Return:\n"
    "    CustomReturnType whose data is the list of OrderResult of the batch's orders\n"
    "\n"
    "For example :\n"
    "    batches = sdk.stock.batch_order_lists(account)\n"
    "    result = sdk.stock.batch_order_detail(account, batches.data[0])";
Ref batch_order_detail(PyObject* self, const Args& a) {
  const auto account = account_argument(a);
  // Copied out of the Python object before the lock is released, so the exchange works on a value
  // that Python code running meanwhile on other threads cannot change.
  const auto batch = a.get<BatchResult>(1);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return batch_ops::batch_order_detail(sdk, account, batch);
  }));
}

// ---- stock information

constexpr std::string_view kSymbolParams[] = {"account", "symbol"};

// Shares its parameter names and its body, symbol_query, with daytrade_and_stock_info. The
// signatures stay separate because each carries its own method name.
constexpr Signature kMarginQuota{"Stock.margin_quota", kSymbolParams, 2};
constexpr std::string_view kMarginQuotaDoc =
    "Check available margin quota\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account that asks\n"
    "    symbol (str): the stock number, such as \"2330\"\n"
    "\n"
    "Return:\n"
    "    An object contains margin and shortsell quota\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.margin_quota(account, \"2330\")\n"
    "    print(result.data.margin_tradable_quota, result.data.shortsell_tradable_quota)";

constexpr Signature kDaytradeAndStockInfo{"Stock.daytrade_and_stock_info", kSymbolParams, 2};
constexpr std::string_view kDaytradeAndStockInfoDoc =
    "Check available day trade quota and pre-collected information\n"
    "\n"
    "Args:\n"
    "    account (Account): the stock account that asks\n"
    "    symbol (str): the stock number, such as \"2330\"\n"
    "\n"
    "Return:\n"
    "    An object contains day trade quota and pre-collected information\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.daytrade_and_stock_info(account, \"2330\")\n"
    "    print(result.data.daytrade_tradable_quota, result.data.precollect_single)";

// margin_quota and daytrade_and_stock_info: the account and the symbol, the operation under the
// SDK mutex.
template <auto Query>
Ref symbol_query(PyObject* self, const Args& a) {
  // Not const, unlike in the order queries, because the lambda below moves from both locals.
  auto account = account_argument(a);
  auto symbol = a.get<std::string>(1);
  // The lambda empties account and symbol when it runs, so it may run only once; a repeated call
  // would send moved-from values. Query is a template parameter, so each operation gets its own
  // function with its own result type, and model_result picks the conversion from that type.
  return model_result(with_sdk(
      operation_sdk(self), [&](KavroSdk& sdk) { return Query(sdk, std::move(account), std::move(symbol)); }));
}

constexpr std::string_view kQuoteParams[] = {"account", "symbol", "market_type"};
// The market type is optional, so query_symbol_quote(account, "2330") is a complete call. That
// third parameter is also why this method has its own body instead of using symbol_query.
constexpr Signature kQuerySymbolQuote{"Stock.query_symbol_quote", kQuoteParams, 2};
constexpr std::string_view kQuerySymbolQuoteDoc =
    "Query symbol quote information\n"
    "\n"
    "Args:\n"
    "    account ( Account ) : the stock account that asks\n"
    "    symbol ( str ) : the stock number, such as \"2330\"\n"
    "    market_type ( MarketType ) ( optional ) : Market type; default : Common\n"
    "\n"
    "Return:\n"
    "    A SymbolQuote object\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.query_symbol_quote(account, \"2330\", MarketType.IntradayOdd)\n"
    "    print(result.data.last_price, result.data.total_volume)";
Ref query_symbol_quote(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto symbol = a.get<std::string>(1);
  // An omitted market type stays empty here. Filling in a value at this point would give the
  // default a second home that could drift from the one in the operation.
  const auto market_type = a.opt<MarketType>(2);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    // Account and symbol are moved out of the enclosing function, so this lambda too is good for a
    // single run.
    return order_ops::query_symbol_quote(sdk, std::move(account), std::move(symbol), market_type);
  }));
}

// The market type sits at index 1 here but at index 2 in kQuoteParams, because a snapshot takes no
// symbol. Code copied between the two bodies must have its indexes adjusted.
constexpr std::string_view kSnapshotParams[] = {"account", "market_type", "stock_types"};
// Only the account is required. A call such as query_symbol_snapshot(account,
// stock_types=[StockType.Stock]) leaves index 1 empty and fills index 2, so neither optional
// argument may be taken as a sign that the other is present.
constexpr Signature kQuerySymbolSnapshot{"Stock.query_symbol_snapshot", kSnapshotParams, 1};
constexpr std::string_view kQuerySymbolSnapshotDoc =
    "Query symbol snapshot information for multiple stocks\n"
    "\n"
    "Args:\n"
    "    account ( Account ) : the stock account that asks\n"
    "    market_type ( MarketType ) ( optional ) : Market type; default : Common\n"
    "    stock_types ( list of StockType ) ( optional ) : Stock types to filter; default : [Stock]\n"
    "\n"
    "Return:\n"
    "    A list of SymbolQuote objects\n"
    "\n"
    "For example :\n"
    "    result = sdk.stock.query_symbol_snapshot(account, stock_types=[StockType.Stock, "
    "StockType.EtfAndEtn])\n"
    "    for quote in result.data:\n"
    "        print(quote.symbol, quote.last_price)";
Ref query_symbol_snapshot(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  const auto market_type = a.opt<MarketType>(1);
  // The list is converted to C++ values in full before with_sdk, since walking a Python list needs
  // the interpreter lock. It is not const so that it can be moved into the operation.
  auto stock_types = a.opt<std::vector<StockType>>(2);
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return order_ops::query_symbol_snapshot(sdk, std::move(account), market_type, std::move(stock_types));
  }));
}

// In the order of the class's method table.
constexpr Method kStockMethods[] = {
    order_method_entry<kPlaceOrder>(kPlaceOrderDoc),
    {&kGetOrderResults, &fastcall<kGetOrderResults, get_order_results>, kGetOrderResultsDoc},
    {&kGetOrderResultsDetail, &fastcall<kGetOrderResultsDetail, get_order_results_detail>,
     kGetOrderResultsDetailDoc},
    order_method_entry<kCancelOrder>(kCancelOrderDoc),
    order_method_entry<kModifyPrice>(kModifyPriceDoc),
    order_method_entry<kModifyQuantity>(kModifyQuantityDoc),
    {&kOrderHistory, &fastcall<kOrderHistory, order_history>, kOrderHistoryDoc},
    {&kFilledHistory, &fastcall<kFilledHistory, filled_history>, kFilledHistoryDoc},
    {&kMakeModifyPriceObj, &fastcall<kMakeModifyPriceObj, make_modify_price_obj>, kMakeModifyPriceObjDoc},
    {&kMakeModifyQuantityObj, &fastcall<kMakeModifyQuantityObj, make_modify_quantity_obj>,
     kMakeModifyQuantityObjDoc},
    order_method_entry<kBatchPlaceOrder>(kBatchPlaceOrderDoc),
    order_method_entry<kBatchModifyQuantity>(kBatchModifyQuantityDoc),
    order_method_entry<kBatchModifyPrice>(kBatchModifyPriceDoc),
    order_method_entry<kBatchCancelOrder>(kBatchCancelOrderDoc),
    {&kBatchOrderLists, &fastcall<kBatchOrderLists, account_query<&batch_ops::batch_order_lists>>,
     kBatchOrderListsDoc},
    {&kBatchOrderDetail, &fastcall<kBatchOrderDetail, batch_order_detail>, kBatchOrderDetailDoc},
    {&kMarginQuota, &fastcall<kMarginQuota, symbol_query<&order_ops::margin_quota>>, kMarginQuotaDoc},
    {&kDaytradeAndStockInfo,
     &fastcall<kDaytradeAndStockInfo, symbol_query<&order_ops::daytrade_and_stock_info>>,
     kDaytradeAndStockInfoDoc},
};

// The quote methods follow the smart-order methods; the reservation and transfer methods close the
// table (stock_reserve.cpp).
constexpr Method kStockQuoteMethods[] = {
    {&kQuerySymbolQuote, &fastcall<kQuerySymbolQuote, query_symbol_quote>, kQuerySymbolQuoteDoc},
    {&kQuerySymbolSnapshot, &fastcall<kQuerySymbolSnapshot, query_symbol_snapshot>, kQuerySymbolSnapshotDoc},
};

}  // namespace
}  // namespace stock_methods

// Joins the method rows of several sources into one table and builds the type definition from it.
// Both statics are initialized on the first call, which the language guarantees happens once even
// with concurrent callers, and later calls return the same definition.
const TypeDef& stock_class() {
  // Never destroyed, as every static of the library: the process's exit tears nothing down under a
  // thread that may still be inside the library.
  static const std::vector<Method>& methods = *new std::vector<Method>([] {
    // The order of the appends below is the order of the finished table. The 18 rows of
    // kStockMethods come first, so the smart-order rows start at index 18, followed by the two
    // quote rows and then the reservation and transfer rows. A new method belongs in the array or
    // span of its group, not at the end of this function.
    std::vector<Method> all(std::begin(stock_methods::kStockMethods), std::end(stock_methods::kStockMethods));
    const auto smart = stock_smart_order_methods();
    all.insert(all.end(), smart.begin(), smart.end());
    all.insert(all.end(), std::begin(stock_methods::kStockQuoteMethods),
               std::end(stock_methods::kStockQuoteMethods));
    // Goes last because these rows close the table. The entries are copied into the vector, but
    // each still points to its signature, so the signatures need static storage, as the
    // namespace-scope constants here have.
    const auto reserve = stock_reserve_methods();
    all.insert(all.end(), reserve.begin(), reserve.end());
    return all;
  }());
  // Must follow methods, from which it is built. The text docs::kStock documents the class, while
  // each method's text travels in its own row.
  static const TypeDef def = operation_def("Stock", docs::kStock, methods);
  return def;
}

}  // namespace kavro::py

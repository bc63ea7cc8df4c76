// The smart-order methods of Stock and Futopt.
//
// The submissions and cancel_condition_orders are rows of the order-method table (order_method.h):
// their arguments are converted in signature order with the interpreter lock (the first wrong one
// raises TypeError, nothing locked or sent), then the interpreter lock is released around the
// core order path (checks and command under the SDK mutex, signature and wait without it); the
// answer's ConditionOrderResult (the cancellation: the service's advisory text as a str), or the
// error's text, goes into a CustomReturnType.
//
// The queries (the time-slice, condition, day-trade and trailing-order queries) convert their
// arguments the same way, then release the interpreter lock and run the operation under the SDK
// mutex (the operation sends and waits inside); the result is a list of ConditionDetail. The Stock
// methods query the stock account; the Futopt methods the market given, Future when none is.
#include "smart_order_methods.h"

#include "kavro/kavro_sdk/contract.h"
#include "kavro/kavro_sdk/contract_query.h"
#include "kavro/kavro_sdk/trail_profit.h"
#include "model_classes.h"
#include "order_method.h"
#include "py_model.h"
#include "shared_sdk.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::py {

// The rows and bodies of this file's methods live in a namespace of their own (as stock.cpp's and
// futopt.cpp's do): templates instantiated over them must not share names with another file's.
namespace smart_order_methods {
namespace {

namespace smart_ops = kavro_sdk;
using namespace models::contract;
using kavro_sdk::ConditionMarket;
using kavro_sdk::KavroSdk;

// The Futopt methods always name a market.
ConditionMarket condition_market_argument(const Args& a, std::size_t position) {
  // A market left out becomes Future here, so a Futopt call never passes on the empty value that
  // the Stock queries use.
  return a.opt<FutOptConditionMarketType>(position).value_or(FutOptConditionMarketType::Future);
}

// ---- the submissions and the cancellation: arguments in signature order

// One Condition (single_*) as a list of one, or a sequence of them (multi_*).
template <bool Single>
std::vector<Condition> conditions_argument(const Args& a, std::size_t position) {
  // Both forms give the same vector type, so the single_* and multi_* rows can share one argument
  // record and one builder function.
  if constexpr (Single) {
    return {a.get<Condition>(position)};
  } else {
    return a.get<std::vector<Condition>>(position);
  }
}

// The four arguments that the dated submissions start with: account, start_date, end_date,
// stop_sign.
template <typename CoreArgs>
CoreArgs dated_arguments(const Args& a) {
  // Reads positions 0 to 3 in order, so a caller goes on at position 4. Reading a later argument
  // before this call would change which wrong argument is reported first.
  CoreArgs out;
  out.account = account_argument(a);
  out.start_date = a.get<std::string>(1);
  out.end_date = a.get<std::string>(2);
  out.stop_sign = a.get<StopSign>(3);
  return out;
}

// The dated arguments, condition(s), order; child_info at `child_position` (a stop order reads it
// last itself).
template <typename CoreArgs, typename Order, typename Wrapper, bool Single>
CoreArgs condition_arguments(const Args& a, std::optional<std::size_t> child_position) {
  // Position 4 is the condition or conditions and 5 the order. With child_position 6 the
  // child_info follows at once; with no position it is left unset for the caller to fill.
  auto out = dated_arguments<CoreArgs>(a);
  out.conditions = conditions_argument<Single>(a, 4);
  out.order = a.get<Order>(5);
  if (child_position) out.child_info = a.opt<Wrapper>(*child_position);
  return out;
}

// Fixes the Stock types and puts child_info at position 6, the last entry of the parameter lists
// that its rows use.
template <bool Single>
smart_ops::StockConditionArgs stock_condition_arguments(const Args& a) {
  return condition_arguments<smart_ops::StockConditionArgs, ConditionOrder, TPSLWrapper, Single>(a, 6);
}

// The same layout as the Stock form, with the futures and options order and wrapper types.
template <bool Single>
smart_ops::FutOptConditionArgs futopt_condition_arguments(const Args& a) {
  return condition_arguments<smart_ops::FutOptConditionArgs, FutOptConditionOrder, FutOptTPSLWrapper, Single>(
      a, 6);
}

template <bool Single>
smart_ops::StopOrderArgs stop_arguments(const Args& a) {
  smart_ops::StopOrderArgs out;
  // The empty position keeps child_info from being read here. In this signature position 6 is
  // stop_conditions, and child_info comes after both stop lists, at 8; reading it early would
  // break the order in which wrong arguments are refused.
  out.condition =
      condition_arguments<smart_ops::StockConditionArgs, ConditionOrder, TPSLWrapper, Single>(a, {});
  out.stop_conditions = a.get<std::vector<Condition>>(6);
  // Read with opt, since the rows require only the first seven arguments, positions 0 to 6.
  out.second_stop_conditions = a.opt<std::vector<Condition>>(7);
  out.condition.child_info = a.opt<TPSLWrapper>(8);
  return out;
}

template <bool Single>
smart_ops::DayTradeArgs day_trade_arguments(const Args& a) {
  // This does not start from dated_arguments, because the signature has no start_date: stop_sign
  // stands at 1 and end_time at 2, which moves the conditions to 3 and the order to 4.
  smart_ops::DayTradeArgs out;
  out.account = account_argument(a);
  out.stop_sign = a.get<StopSign>(1);
  out.end_time = a.get<std::string>(2);
  out.conditions = conditions_argument<Single>(a, 3);
  out.order = a.get<ConditionOrder>(4);
  out.day_trade = a.get<ConditionDayTrade>(5);
  // Positions 6 and 7 are the optional tail; the rows that use this function require six
  // arguments.
  out.child_info = a.opt<TPSLWrapper>(6);
  out.fix_session = a.opt<bool>(7);
  return out;
}

// The order type is the only difference between the Stock and Futopt forms. Both read
// split_description at 4 and the order at 5, after the four dated arguments.
template <typename Order>
smart_ops::TimeSliceArgs<Order> time_slice_arguments(const Args& a) {
  auto out = dated_arguments<smart_ops::TimeSliceArgs<Order>>(a);
  out.split_description = a.get<SplitDescription>(4);
  out.order = a.get<Order>(5);
  return out;
}

// Trailing orders carry one record after the dated arguments, at position 4, and have no optional
// argument.
template <typename Order>
smart_ops::TrailArgs<Order> trail_arguments(const Args& a) {
  auto out = dated_arguments<smart_ops::TrailArgs<Order>>(a);
  out.trail_order = a.get<Order>(4);
  return out;
}

template <bool Futopt>
smart_ops::CancelConditionArgs cancel_arguments(const Args& a) {
  smart_ops::CancelConditionArgs out;
  out.account = account_argument(a);
  out.guid = a.get<std::string>(1);
  // Only the Futopt signature has a third parameter. The Stock form must not read position 2,
  // which its parameter list does not have, and leaves the market as the record's default.
  if constexpr (Futopt) out.market = condition_market_argument(a, 2);
  return out;
}

// For the submissions, whose answer is a ConditionOrderResult. The two cancellations name
// OrderMethod directly, because their answer is a text.
template <typename Arguments>
using SmartOrderMethod = OrderMethod<Arguments, ConditionOrderResult>;

// An entry's index in these lists is the position that the argument functions read, so a list and
// its function must change together. Here child_info is entry 6, as stock_condition_arguments and
// futopt_condition_arguments expect.
constexpr std::string_view kSingleConditionParams[] = {"account",   "start_date", "end_date",  "stop_sign",
                                                       "condition", "order",      "child_info"};
// Differs from the single form only in the name of entry 4, so a caller who passes it by keyword
// writes conditions.
constexpr std::string_view kMultiConditionParams[] = {"account",    "start_date", "end_date",  "stop_sign",
                                                      "conditions", "order",      "child_info"};
// Nine entries: both stop lists stand between order and child_info, which puts child_info at 8,
// where stop_arguments reads it.
constexpr std::string_view kSingleConditionStopParams[] = {
    "account",   "start_date", "end_date",        "stop_sign",
    "condition", "order",      "stop_conditions", "second_stop_conditions",
    "child_info"};
constexpr std::string_view kMultiConditionStopParams[] = {
    "account",    "start_date", "end_date",        "stop_sign",
    "conditions", "order",      "stop_conditions", "second_stop_conditions",
    "child_info"};
// Shared by the Stock and Futopt rows, since both read the same six positions.
constexpr std::string_view kTimeSliceParams[] = {"account",   "start_date",        "end_date",
                                                 "stop_sign", "split_description", "order"};
// stop_sign is entry 1 here and not 3 as in the dated lists, to match day_trade_arguments.
constexpr std::string_view kSingleDayTradeParams[] = {"account", "stop_sign", "end_time",   "condition",
                                                      "order",   "day_trade", "child_info", "fix_session"};
constexpr std::string_view kMultiDayTradeParams[] = {"account", "stop_sign", "end_time",   "conditions",
                                                     "order",   "day_trade", "child_info", "fix_session"};
constexpr std::string_view kTrailProfitParams[] = {"account", "start_date", "end_date", "stop_sign",
                                                   "trail_order"};
constexpr std::string_view kCancelParams[] = {"account", "guid"};
// Adds market_type as entry 2. The row still requires two arguments, so it may be left out and
// Future is used.
constexpr std::string_view kFutoptCancelParams[] = {"account", "guid", "market_type"};

// A row joins the signature, the request's tag, the argument function and the core function that
// builds the order. The number in the signature is how many arguments are required: 6 of 7 here,
// so child_info may be omitted.
constexpr SmartOrderMethod<smart_ops::StockConditionArgs> kStockSingleCondition{
    {"Stock.single_condition", kSingleConditionParams, 6},
    smart_ops::kPlaceContractTag,
    &stock_condition_arguments<true>,
    &smart_ops::make_place_contract_order};
// Same tag and builder as the single form; only the parameter names and the template argument
// differ. The two must agree, or a list would be read as one Condition.
constexpr SmartOrderMethod<smart_ops::StockConditionArgs> kStockMultiCondition{
    {"Stock.multi_condition", kMultiConditionParams, 6},
    smart_ops::kPlaceContractTag,
    &stock_condition_arguments<false>,
    &smart_ops::make_place_contract_order};
// Requires 7 of 9 arguments: stop_conditions must be given, while second_stop_conditions and
// child_info may be omitted.
constexpr SmartOrderMethod<smart_ops::StopOrderArgs> kStockSingleConditionStop{
    {"Stock.single_condition_stop", kSingleConditionStopParams, 7},
    smart_ops::kConditionStopTag,
    &stop_arguments<true>,
    &smart_ops::make_condition_stop_order};
constexpr SmartOrderMethod<smart_ops::StopOrderArgs> kStockMultiConditionStop{
    {"Stock.multi_condition_stop", kMultiConditionStopParams, 7},
    smart_ops::kConditionStopTag,
    &stop_arguments<false>,
    &smart_ops::make_condition_stop_order};
// All five arguments are required, in line with trail_arguments, which reads none of them with
// opt.
constexpr SmartOrderMethod<smart_ops::StockTrailArgs> kStockTrailProfit{
    {"Stock.trail_profit", kTrailProfitParams, 5},
    smart_ops::kTrailProfitTag,
    &trail_arguments<models::trail::TrailOrder>,
    &smart_ops::make_trail_profit_order};
constexpr SmartOrderMethod<smart_ops::StockTimeSliceArgs> kStockTimeSlice{
    {"Stock.time_slice_order", kTimeSliceParams, 6},
    smart_ops::kTimeSliceTag,
    &time_slice_arguments<ConditionOrder>,
    &smart_ops::make_time_slice_order};
// Requires 6 of 8 arguments, which leaves child_info and fix_session optional.
constexpr SmartOrderMethod<smart_ops::DayTradeArgs> kStockSingleDayTrade{
    {"Stock.single_condition_day_trade", kSingleDayTradeParams, 6},
    smart_ops::kDayTradeTag,
    &day_trade_arguments<true>,
    &smart_ops::make_condition_daytrade};
constexpr SmartOrderMethod<smart_ops::DayTradeArgs> kStockMultiDayTrade{
    {"Stock.multi_condition_day_trade", kMultiDayTradeParams, 6},
    smart_ops::kDayTradeTag,
    &day_trade_arguments<false>,
    &smart_ops::make_condition_daytrade};
// Requires both of its arguments and passes false, so no market is read.
constexpr OrderMethod<smart_ops::CancelConditionArgs, std::string> kStockCancel{
    {"Stock.cancel_condition_orders", kCancelParams, 2},
    smart_ops::kCancelConditionTag,
    &cancel_arguments<false>,
    &smart_ops::make_cancel_condition_order};

// Uses the same parameter list and tag as the Stock row, but its own argument record and builder.
constexpr SmartOrderMethod<smart_ops::FutOptConditionArgs> kFutoptSingleCondition{
    {"Futopt.single_condition", kSingleConditionParams, 6},
    smart_ops::kPlaceContractTag,
    &futopt_condition_arguments<true>,
    &smart_ops::make_place_futopt_contract_order};
constexpr SmartOrderMethod<smart_ops::FutOptConditionArgs> kFutoptMultiCondition{
    {"Futopt.multi_condition", kMultiConditionParams, 6},
    smart_ops::kPlaceContractTag,
    &futopt_condition_arguments<false>,
    &smart_ops::make_place_futopt_contract_order};
constexpr SmartOrderMethod<smart_ops::FutOptTimeSliceArgs> kFutoptTimeSlice{
    {"Futopt.time_slice_order", kTimeSliceParams, 6},
    smart_ops::kTimeSliceTag,
    &time_slice_arguments<FutOptConditionOrder>,
    &smart_ops::make_futopt_time_slice_order};
// Shares the trailing-order tag and parameter list with Stock; the order type in the argument
// function is what selects the Futopt record.
constexpr SmartOrderMethod<smart_ops::FutOptTrailArgs> kFutoptTrailProfit{
    {"Futopt.trail_profit", kTrailProfitParams, 5},
    smart_ops::kTrailProfitTag,
    &trail_arguments<models::trail::FutOptTrailOrder>,
    &smart_ops::make_futopt_trail_profit_order};
// Uses the same builder as the Stock cancellation. The difference lies in the arguments: true
// makes cancel_arguments set the market, to Future when the caller gives none.
constexpr OrderMethod<smart_ops::CancelConditionArgs, std::string> kFutoptCancel{
    {"Futopt.cancel_condition_orders", kFutoptCancelParams, 2},
    smart_ops::kCancelConditionTag,
    &cancel_arguments<true>,
    &smart_ops::make_cancel_condition_order};

// ---- the queries

template <typename Operation>
Ref condition_details(PyObject* self, Operation&& operation) {
  // The operation runs without the interpreter lock, so the callers below convert every Python
  // argument to a C++ value first. They also move those values out inside it, so it may run only
  // once per call. The Python list is built after the lock is back.
  return model_result(with_sdk(operation_sdk(self), std::forward<Operation>(operation)));
}

// --- the arguments of each method, in signature order, with the market (none for Stock) ---

Ref time_slice_order(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto batch_no = a.get<std::string>(1);
  // The Stock signature ends at batch_no, so position 2 is read for Futopt only; Stock passes an
  // empty market.
  const ConditionMarket market = futopt ? condition_market_argument(a, 2) : std::nullopt;
  return condition_details(self, [&](KavroSdk& sdk) {
    return smart_ops::query_time_slice_order(sdk, std::move(account), std::move(batch_no), market);
  });
}

Ref condition_history(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto start_date = a.get<std::string>(1);
  auto end_date = a.get<std::string>(2);
  const ConditionMarket market = futopt ? condition_market_argument(a, 3) : std::nullopt;
  // The market takes position 3 in the Futopt signature and pushes history_type to 4. For Stock,
  // history_type itself is at 3, so a fixed index would read the wrong argument in one of the two
  // classes.
  const auto history_type = a.opt<HistoryStatus>(futopt ? 4 : 3);
  return condition_details(self, [&](KavroSdk& sdk) {
    return smart_ops::query_condition_history_all(sdk, std::move(account), std::move(start_date),
                                                  std::move(end_date), market, history_type);
  });
}

Ref condition_order(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  const ConditionMarket market = futopt ? condition_market_argument(a, 1) : std::nullopt;
  // Shifted by the market as well: position 2 for Futopt, 1 for Stock. Left out, it reaches the
  // query as an empty optional.
  const auto condition_status = a.opt<ConditionStatus>(futopt ? 2 : 1);
  return condition_details(self, [&](KavroSdk& sdk) {
    return smart_ops::query_condition_order(sdk, std::move(account), market, condition_status);
  });
}

Ref condition_order_by_id(PyObject* self, const Args& a, bool futopt) {
  // The market, where there is one, follows the guid at position 2, so the first two conversions
  // are the same for both classes.
  auto account = account_argument(a);
  auto guid = a.get<std::string>(1);
  const ConditionMarket market = futopt ? condition_market_argument(a, 2) : std::nullopt;
  return condition_details(self, [&](KavroSdk& sdk) {
    return smart_ops::query_condition_by_guid(sdk, std::move(account), std::move(guid), market);
  });
}

// Only Stock has this method, so it takes no futopt flag and goes into the method table without
// query_on.
Ref condition_daytrade_by_id(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto guid = a.get<std::string>(1);
  return condition_details(self, [&](KavroSdk& sdk) {
    return smart_ops::query_condition_daytrade_by_guid(sdk, std::move(account), std::move(guid));
  });
}

Ref trail_order(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  // For Stock the account is the only argument; Futopt may add the market at position 1.
  const ConditionMarket market = futopt ? condition_market_argument(a, 1) : std::nullopt;
  return condition_details(
      self, [&](KavroSdk& sdk) { return smart_ops::query_trail_order(sdk, std::move(account), market); });
}

Ref trail_history(PyObject* self, const Args& a, bool futopt) {
  auto account = account_argument(a);
  auto start_date = a.get<std::string>(1);
  auto end_date = a.get<std::string>(2);
  // Position 3 follows the two dates and exists in the Futopt signature only.
  const ConditionMarket market = futopt ? condition_market_argument(a, 3) : std::nullopt;
  return condition_details(self, [&](KavroSdk& sdk) {
    return smart_ops::query_trail_order_history(sdk, std::move(account), std::move(start_date),
                                                std::move(end_date), market);
  });
}

// The fastcall trampolines take plain functions: one per class and method.
template <Ref (*Method)(PyObject*, const Args&, bool), bool Futopt>
Ref query_on(PyObject* self, const Args& a) {
  // Fixes the class flag at compile time, which turns a three-argument body into the two-argument
  // function that the table needs. For example, query_on<trail_order, true> calls trail_order with
  // futopt set.
  return Method(self, a, Futopt);
}

constexpr std::string_view kBatchNoParams[] = {"account", "batch_no"};
constexpr std::string_view kFutoptBatchNoParams[] = {"account", "batch_no", "market_type"};
// history_type is entry 3 here and entry 4 in the Futopt list below, which is the shift that
// condition_history allows for.
constexpr std::string_view kHistoryParams[] = {"account", "start_date", "end_date", "history_type"};
constexpr std::string_view kFutoptHistoryParams[] = {"account", "start_date", "end_date", "market_type",
                                                     "history_type"};
constexpr std::string_view kStatusParams[] = {"account", "condition_status"};
// The market comes before the status, so a positional second argument means the market in Futopt
// but the status in Stock.
constexpr std::string_view kFutoptStatusParams[] = {"account", "market_type", "condition_status"};
// Serves both Stock lookups by guid, for condition orders and for day trades.
constexpr std::string_view kGuidParams[] = {"account", "guid"};
constexpr std::string_view kFutoptGuidParams[] = {"account", "guid", "market_type"};
constexpr std::string_view kFutoptAccountParams[] = {"account", "market_type"};
constexpr std::string_view kDatesParams[] = {"account", "start_date", "end_date"};
constexpr std::string_view kFutoptDatesParams[] = {"account", "start_date", "end_date", "market_type"};

// The counts below are the required arguments. Here both are required, while kStockHistory
// requires 3 of 4, so history_type may be omitted.
constexpr Signature kStockGetTimeSlice{"Stock.get_time_slice_order", kBatchNoParams, 2};
constexpr Signature kStockHistory{"Stock.get_condition_history", kHistoryParams, 3};
constexpr Signature kStockConditionOrder{"Stock.get_condition_order", kStatusParams, 1};
constexpr Signature kStockById{"Stock.get_condition_order_by_id", kGuidParams, 2};
constexpr Signature kStockDaytradeById{"Stock.get_condition_daytrade_by_id", kGuidParams, 2};
// Takes the shared one-entry account list, as the Stock form has nothing else to pass.
constexpr Signature kStockTrailOrder{"Stock.get_trail_order", kAccountParams, 1};
constexpr Signature kStockTrailHistory{"Stock.get_trail_history", kDatesParams, 3};

// Same required counts as the matching Stock signatures: each market_type is optional and so never
// raises the count.
constexpr Signature kFutoptGetTimeSlice{"Futopt.get_time_slice_order", kFutoptBatchNoParams, 2};
constexpr Signature kFutoptHistory{"Futopt.get_condition_history", kFutoptHistoryParams, 3};
constexpr Signature kFutoptConditionOrder{"Futopt.get_condition_order", kFutoptStatusParams, 1};
constexpr Signature kFutoptById{"Futopt.get_condition_order_by_id", kFutoptGuidParams, 2};
constexpr Signature kFutoptTrailOrder{"Futopt.get_trail_order", kFutoptAccountParams, 1};
constexpr Signature kFutoptTrailHistory{"Futopt.get_trail_history", kFutoptDatesParams, 3};

// Each query row names its signature twice, as the entry's pointer and as the argument of
// fastcall. Both must be the same one, or the entry would describe one method and parse the
// arguments of another. The flag is false throughout, to match parameter lists without a market.
constexpr Method kStockSmartOrderMethods[] = {
    order_method_entry<kStockSingleCondition>(),
    order_method_entry<kStockMultiCondition>(),
    order_method_entry<kStockSingleConditionStop>(),
    order_method_entry<kStockMultiConditionStop>(),
    order_method_entry<kStockTrailProfit>(),
    order_method_entry<kStockTimeSlice>(),
    order_method_entry<kStockSingleDayTrade>(),
    order_method_entry<kStockMultiDayTrade>(),
    {&kStockGetTimeSlice, &fastcall<kStockGetTimeSlice, query_on<time_slice_order, false>>},
    {&kStockHistory, &fastcall<kStockHistory, query_on<condition_history, false>>},
    {&kStockConditionOrder, &fastcall<kStockConditionOrder, query_on<condition_order, false>>},
    order_method_entry<kStockCancel>(),
    {&kStockById, &fastcall<kStockById, query_on<condition_order_by_id, false>>},
    {&kStockDaytradeById, &fastcall<kStockDaytradeById, condition_daytrade_by_id>},
    {&kStockTrailOrder, &fastcall<kStockTrailOrder, query_on<trail_order, false>>},
    {&kStockTrailHistory, &fastcall<kStockTrailHistory, query_on<trail_history, false>>},
};

// The flag is true in every query row here, paired with the lists that include market_type; a
// false would read the status or history type one position too early. There are no stop or
// day-trade rows for this class.
constexpr Method kFutoptSmartOrderMethods[] = {
    order_method_entry<kFutoptSingleCondition>(),
    order_method_entry<kFutoptMultiCondition>(),
    order_method_entry<kFutoptTimeSlice>(),
    {&kFutoptGetTimeSlice, &fastcall<kFutoptGetTimeSlice, query_on<time_slice_order, true>>},
    {&kFutoptHistory, &fastcall<kFutoptHistory, query_on<condition_history, true>>},
    {&kFutoptConditionOrder, &fastcall<kFutoptConditionOrder, query_on<condition_order, true>>},
    order_method_entry<kFutoptCancel>(),
    order_method_entry<kFutoptTrailProfit>(),
    {&kFutoptTrailOrder, &fastcall<kFutoptTrailOrder, query_on<trail_order, true>>},
    {&kFutoptTrailHistory, &fastcall<kFutoptTrailHistory, query_on<trail_history, true>>},
    {&kFutoptById, &fastcall<kFutoptById, query_on<condition_order_by_id, true>>},
};

}  // namespace
}  // namespace smart_order_methods

// The span points into a constant array of static lifetime, so the caller may keep it without
// copying the entries.
std::span<const Method> stock_smart_order_methods() {
  return smart_order_methods::kStockSmartOrderMethods;
}
std::span<const Method> futopt_smart_order_methods() {
  return smart_order_methods::kFutoptSmartOrderMethods;
}

}  // namespace kavro::py

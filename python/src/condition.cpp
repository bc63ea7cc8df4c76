// The conditional-order input classes: Condition, ConditionOrder, FutOptConditionOrder, TPSLOrder,
// FutOptTPSLOrder, TPSLWrapper and FutOptTPSLWrapper, and those of the day-trade, time-slice and
// trailing orders: ConditionDayTrade, SplitDescription, TrailOrder and FutOptTrailOrder. Their constructors
// check the Python kinds of their arguments (exact enumeration classes, str for texts, bool for flags,
// children of the exact class) and nothing else; the rules on values run when an operation converts the
// record.
#include "class_docs.h"
#include "model_classes.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

namespace kavro::py {

namespace {

using namespace models::contract;
using models::trail::FutOptTrailOrder;
using models::trail::TrailOrder;

// Reads each argument by its index in docs::kConditionParams. symbol (1) and trigger_value (3) are
// both texts, so swapping their indexes would still compile and silently exchange the values.
Ref condition_new(PyTypeObject* type, const Args& a) {
  Condition c;
  c.market_type = a.get<TradingType>(0);
  c.symbol = a.get<std::string>(1);
  c.trigger = a.get<TriggerContent>(2);
  c.trigger_value = a.get<std::string>(3);
  c.comparison = a.get<Operator>(4);
  return adopt_record<Condition>(type, std::move(c));
}

Ref condition_order_new(PyTypeObject* type, const Args& a) {
  ConditionOrder o;
  o.buy_sell = a.get<BSAction>(0);
  o.symbol = a.get<std::string>(1);
  o.market_type = a.get<ConditionMarketType>(2);
  o.price_type = a.get<ConditionPriceType>(3);
  o.time_in_force = a.get<TimeInForce>(4);
  o.order_type = a.get<ConditionOrderType>(5);
  o.quantity = a.get<std::int64_t>(6);
  // Index 7 lies past the 7 required parameters (0 to 6), hence opt: without a price the field
  // stays empty.
  o.price = a.opt<std::string>(7);
  return adopt_record<ConditionOrder>(type, std::move(o));
}

Ref futopt_condition_order_new(PyTypeObject* type, const Args& a) {
  FutOptConditionOrder o;
  o.buy_sell = a.get<BSAction>(0);
  o.symbol = a.get<std::string>(1);
  o.market_type = a.get<FutOptConditionMarketType>(2);
  o.price_type = a.get<FutOptConditionPriceType>(3);
  o.time_in_force = a.get<TimeInForce>(4);
  o.order_type = a.get<FutOptConditionOrderType>(5);
  // Read with opt because the Signature requires only 6 parameters, while ConditionOrder reads its
  // quantity at the same index with get.
  o.lot = a.opt<std::int64_t>(6);
  o.price = a.opt<std::string>(7);
  return adopt_record<FutOptConditionOrder>(type, std::move(o));
}

// One body for TPSLOrder and FutOptTPSLOrder, which share kTPSLOrderParams and therefore the
// indexes.
template <typename Child>
Ref tpsl_order_new(PyTypeObject* type, const Args& a) {
  Child o;
  o.target_price = a.get<std::string>(0);
  o.time_in_force = a.get<TimeInForce>(1);
  // The wanted type is taken from the field itself, so each record accepts its own enumeration
  // without a second copy of this function.
  o.price_type = a.get<decltype(o.price_type)>(2);
  o.order_type = a.get<decltype(o.order_type)>(3);
  o.price = a.opt<std::string>(4);
  o.trigger = a.opt<TriggerContent>(5);
  return adopt_record<Child>(type, std::move(o));
}

// Child is the type inside the wrapper's optional tp field, and sl is read as the same type, so
// both fields must hold it. With stop_sign alone, end_date, tp, sl and intraday stay empty and the
// record is still built; nothing here asks for at least one child.
template <typename Wrapper>
Ref tpsl_wrapper_new(PyTypeObject* type, const Args& a) {
  using Child = typename decltype(Wrapper::tp)::value_type;
  Wrapper w;
  w.stop_sign = a.get<StopSign>(0);
  w.end_date = a.opt<std::string>(1);
  w.tp = a.opt<Child>(2);
  w.sl = a.opt<Child>(3);
  w.intraday = a.opt<bool>(4);
  return adopt_record<Wrapper>(type, std::move(w));
}

Ref condition_day_trade_new(PyTypeObject* type, const Args& a) {
  ConditionDayTrade d;
  d.day_trade_end_time = a.get<std::string>(0);
  d.auto_cancel = a.get<bool>(1);
  d.price_type = a.get<ConditionPriceType>(2);
  d.price = a.opt<std::string>(3);
  return adopt_record<ConditionDayTrade>(type, std::move(d));
}

// total_quantity and end_time may be missing whatever the method is, since the method's value is
// not looked at here.
Ref split_description_new(PyTypeObject* type, const Args& a) {
  SplitDescription d;
  d.method = a.get<TimeSliceOrderType>(0);
  d.interval = a.get<std::int32_t>(1);
  d.single_quantity = a.get<std::int64_t>(2);
  d.start_time = a.get<std::string>(3);
  d.total_quantity = a.opt<std::int64_t>(4);
  d.end_time = a.opt<std::string>(5);
  return adopt_record<SplitDescription>(type, std::move(d));
}

// The two trailing orders differ in the name and kind of their fifth and sixth fields only.
template <typename Trail>
Ref trail_order_new(PyTypeObject* type, const Args& a) {
  Trail t;
  t.symbol = a.get<std::string>(0);
  t.price = a.get<std::string>(1);
  t.direction = a.get<Direction>(2);
  // The branch not taken is discarded at compile time. A plain if would have to compile both
  // assignments for both records, and fail where the field does not exist. Either way the value
  // comes from index 3, so the later indexes hold for both records; the same applies to index 5
  // below.
  if constexpr (std::same_as<Trail, TrailOrder>) {
    t.percentage = a.get<std::int32_t>(3);
  } else {
    t.tick_num = a.get<std::int32_t>(3);
  }
  t.buy_sell = a.get<BSAction>(4);
  if constexpr (std::same_as<Trail, TrailOrder>) {
    t.quantity = a.get<std::int64_t>(5);
  } else {
    t.lot = a.get<std::int64_t>(5);
  }
  t.price_type = a.get<decltype(t.price_type)>(6);
  t.diff = a.get<std::int32_t>(7);
  t.time_in_force = a.get<TimeInForce>(8);
  t.order_type = a.get<decltype(t.order_type)>(9);
  return adopt_record<Trail>(type, std::move(t));
}

// Sig and New are template arguments so that constructor<Sig, New> is a separate function for each
// class, which the TypeDef can point to without carrying extra state. The address of Sig is kept,
// so it must name an object that lives as long as the program, as the constants in docs do.
template <typename R, const Signature& Sig, Ref (*New)(PyTypeObject*, const Args&)>
TypeDef input_def() {
  TypeDef d = record_def<R, RecordOptions{.text_form = true}>();
  d.constructor = &Sig;
  d.construct = &constructor<Sig, New>;
  return d;
}

}  // namespace

// The definition is built on the first call, once even if several threads arrive together, and
// later calls return the same object, so its address stays valid.
const TypeDef& ModelClass<Condition>::def() {
  static const TypeDef def = input_def<Condition, docs::kConditionNew, condition_new>();
  return def;
}

// Record, Signature and constructor function are matched by hand. Another class's Signature would
// compile too, and arguments would then be bound in an order that the function does not read.
const TypeDef& ModelClass<ConditionOrder>::def() {
  static const TypeDef def = input_def<ConditionOrder, docs::kConditionOrderNew, condition_order_new>();
  return def;
}

const TypeDef& ModelClass<FutOptConditionOrder>::def() {
  static const TypeDef def =
      input_def<FutOptConditionOrder, docs::kFutOptConditionOrderNew, futopt_condition_order_new>();
  return def;
}

const TypeDef& ModelClass<TPSLOrder>::def() {
  static const TypeDef def = input_def<TPSLOrder, docs::kTPSLOrderNew, tpsl_order_new<TPSLOrder>>();
  return def;
}

const TypeDef& ModelClass<FutOptTPSLOrder>::def() {
  static const TypeDef def =
      input_def<FutOptTPSLOrder, docs::kFutOptTPSLOrderNew, tpsl_order_new<FutOptTPSLOrder>>();
  return def;
}

const TypeDef& ModelClass<TPSLWrapper>::def() {
  static const TypeDef def = input_def<TPSLWrapper, docs::kTPSLWrapperNew, tpsl_wrapper_new<TPSLWrapper>>();
  return def;
}

const TypeDef& ModelClass<FutOptTPSLWrapper>::def() {
  static const TypeDef def =
      input_def<FutOptTPSLWrapper, docs::kFutOptTPSLWrapperNew, tpsl_wrapper_new<FutOptTPSLWrapper>>();
  return def;
}

const TypeDef& ModelClass<ConditionDayTrade>::def() {
  static const TypeDef def =
      input_def<ConditionDayTrade, docs::kConditionDayTradeNew, condition_day_trade_new>();
  return def;
}

const TypeDef& ModelClass<SplitDescription>::def() {
  static const TypeDef def = input_def<SplitDescription, docs::kSplitDescriptionNew, split_description_new>();
  return def;
}

const TypeDef& ModelClass<TrailOrder>::def() {
  static const TypeDef def = input_def<TrailOrder, docs::kTrailOrderNew, trail_order_new<TrailOrder>>();
  return def;
}

// This instantiation takes the else branches of trail_order_new and so fills tick_num and lot.
const TypeDef& ModelClass<FutOptTrailOrder>::def() {
  static const TypeDef def =
      input_def<FutOptTrailOrder, docs::kFutOptTrailOrderNew, trail_order_new<FutOptTrailOrder>>();
  return def;
}

}  // namespace kavro::py

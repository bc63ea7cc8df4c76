#pragma once
// The Python classes of the core's records that more than one file of the module hands out (the
// callbacks, CoreSDK's results and the operation classes). Each class is declared once, here, so
// that every file wraps a record into the very same class.

#include "enums.h"
#include "glue/record_class.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/condition_detail.h"
#include "kavro/models/contract/day_trade.h"
#include "kavro/models/contract/response.h"
#include "kavro/models/contract/split_description.h"
#include "kavro/models/futopt/filled_data.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/models/futopt/order_result.h"
#include "kavro/models/recover.h"
#include "kavro/models/stock/batch.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/models/trail/trail_order.h"
#include "kavro/push_records.h"

namespace kavro::py {

template <>
struct ModelClass<models::stock::OrderDetail>
    : RecordClass<models::stock::OrderDetail, RecordOptions{.text_form = false}> {};
template <>
struct ModelClass<models::stock::OrderResult>
    : RecordClass<models::stock::OrderResult, RecordOptions{.text_form = true, .settable = true}> {};
template <>
struct ModelClass<models::stock::ModifyPrice>
    : RecordClass<models::stock::ModifyPrice, RecordOptions{.text_form = false, .settable = true}> {};
template <>
struct ModelClass<models::stock::ModifyQuantity>
    : RecordClass<models::stock::ModifyQuantity, RecordOptions{.text_form = false, .settable = true}> {};
template <>
struct ModelClass<models::stock::FilledData> : RecordClass<models::stock::FilledData> {};
// Read-only, and taken back as the batch argument of batch_order_detail.
template <>
struct ModelClass<models::stock::BatchResult> : RecordClass<models::stock::BatchResult> {};

// The stock order input, registered as `Order`: a constructor (every argument converted, nothing
// else checked) and the multi-line text form in repr and str, but no attributes. Defined in
// py_model.cpp.
template <>
struct ModelClass<models::stock::OrderInput> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::futopt::FutOptOrderDetail>
    : RecordClass<models::futopt::FutOptOrderDetail, RecordOptions{.text_form = false}> {};
template <>
struct ModelClass<models::futopt::FutOptOrderResult>
    : RecordClass<models::futopt::FutOptOrderResult, RecordOptions{.text_form = true, .settable = true}> {};
template <>
struct ModelClass<models::futopt::FutOptModifyPrice>
    : RecordClass<models::futopt::FutOptModifyPrice, RecordOptions{.text_form = false, .settable = true}> {};
template <>
struct ModelClass<models::futopt::FutOptModifyLot>
    : RecordClass<models::futopt::FutOptModifyLot, RecordOptions{.text_form = false, .settable = true}> {};

// The futures/options order input, registered as `FutOptOrder`: a constructor (every argument
// converted, nothing else checked), read-only attributes and the multi-line text form in repr and
// str. Defined in futopt.cpp.
template <>
struct ModelClass<models::futopt::FutOptOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::futopt::FutOptFilledData> : RecordClass<models::futopt::FutOptFilledData> {};
template <>
struct ModelClass<models::Recover> : RecordClass<models::Recover> {};

// The conditional, day-trade, time-slice and trailing-order inputs: a constructor (each argument converted in
// the order of its signature, nothing else checked), read-only attributes and the multi-line text form in
// repr and str. A child record given to a wrapper, and every record read back, is a copy. Defined in
// condition.cpp.
template <>
struct ModelClass<models::contract::Condition> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::ConditionOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::FutOptConditionOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::TPSLOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::FutOptTPSLOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::TPSLWrapper> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::FutOptTPSLWrapper> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::ConditionDayTrade> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::SplitDescription> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::trail::TrailOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::trail::FutOptTrailOrder> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::contract::ConditionOrderResult>
    : RecordClass<models::contract::ConditionOrderResult> {};
// The entries of the smart-order queries: read-only, no constructor; a list attribute gives new
// objects on every read.
template <>
struct ModelClass<models::contract::ParentChildRecord> : RecordClass<models::contract::ParentChildRecord> {};
template <>
struct ModelClass<models::contract::ConditionDetail> : RecordClass<models::contract::ConditionDetail> {};

}  // namespace kavro::py

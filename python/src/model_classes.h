#pragma once
// The Python classes of the core's records that more than one file of the module hands out (the
// callbacks, CoreSDK's results and the operation classes). Each class is declared once, here, so
// that every file wraps a record into the very same class.

#include "enums.h"
#include "glue/record_class.h"
#include "kavro/models/recover.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/push_records.h"

#include <array>
#include <cstddef>
#include <span>

namespace kavro::py {

namespace detail {
template <std::size_t N>
constexpr std::array<AttributeDoc, N> attribute_docs(const std::array<models::stock::AttributeDocText, N>& texts) {
  std::array<AttributeDoc, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = AttributeDoc{texts[i].name, texts[i].doc};
  return out;
}
inline constexpr auto kOrderResultAttributeDocs = attribute_docs(models::stock::kOrderResultDocs);
inline constexpr auto kModifyPriceAttributeDocs = attribute_docs(models::stock::kModifyPriceDocs);
inline constexpr auto kModifyQuantityAttributeDocs = attribute_docs(models::stock::kModifyQuantityDocs);
}  // namespace detail

template <>
inline constexpr std::span<const AttributeDoc> kAttributeDocs<models::stock::OrderResult> =
    detail::kOrderResultAttributeDocs;
template <>
inline constexpr std::span<const AttributeDoc> kAttributeDocs<models::stock::ModifyPrice> =
    detail::kModifyPriceAttributeDocs;
template <>
inline constexpr std::span<const AttributeDoc> kAttributeDocs<models::stock::ModifyQuantity> =
    detail::kModifyQuantityAttributeDocs;

template <>
struct ModelClass<models::stock::OrderDetail> : RecordClass<models::stock::OrderDetail, RecordOptions{.text_form = false}> {};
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

// The stock order input, registered as `Order`: a constructor (every argument converted, nothing
// else checked) and the multi-line text form in repr and str, but no attributes. Defined in
// py_model.cpp.
template <>
struct ModelClass<models::stock::OrderInput> {
  static const TypeDef& def();
};
template <>
struct ModelClass<models::Recover> : RecordClass<models::Recover> {};

}  // namespace kavro::py

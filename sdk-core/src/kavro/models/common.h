#pragma once
// The routing part `StockCommon` of a request's parameter object (`_oxtp`, `clerk`, `domn`, `sbdm`,
// `_asyn`; absent optional fields are left out, never written as null). The SDK object keeps one
// default StockCommon per market and sends copies; a record that writes a key of the common part
// wins over it (methods::Command writes the parts in that order).

#include <cstdint>
#include <optional>
#include <string>

#include "kavro/models/auth/account.h"
#include "kavro/models/enum_codec.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"

namespace kavro::models {

struct StockCommon {
  std::optional<Oxtp> oxtp;
  std::optional<std::string> clerk;
  std::string domain;
  std::string sub_domain;
  std::optional<std::int32_t> async_flag;
  bool operator==(const StockCommon&) const = default;
};

// The stock default: `domn` "1", `sbdm` "0", nothing else.
StockCommon stock_contract_defaults();
// The futures/options default: `domn` "2", `sbdm` "0", nothing else.
StockCommon futopt_contract_defaults();

}  // namespace kavro::models

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::StockCommon> = RecordInfo{"StockCommon"};
template <>
inline constexpr auto kFields<models::StockCommon> = FieldList{
    field("_oxtp", "oxtp", &models::StockCommon::oxtp, kOptional),
    field("clerk", "clerk", &models::StockCommon::clerk, kOptional),
    field("domn", "domain", &models::StockCommon::domain),
    field("sbdm", "sub_domain", &models::StockCommon::sub_domain),
    field("_asyn", "async_flag", &models::StockCommon::async_flag, kOptional),
};

}  // namespace kavro::util

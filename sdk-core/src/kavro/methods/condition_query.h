#pragma once
// The smart-order queries: "GetXBFTXOrd" on "LTWVESQAL", never signed, send-and-wait. The
// parameter object is the common part, the ConditionGet record and "_json", with no account part:
// the account travels inside the request text.
//
//   {"_json":1,"domn":"1","request":"{\"acno\":\"26\",...}","sbdm":"0","webapi":"QCT01"}
//
// The caller holds the connector mutex for the call (it waits for the reply inside).

#include <expected>
#include <optional>
#include <string>

#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::methods {

// The outer form of a smart-order query: the service function, the JSON text of its parameter
// object (sent as a string) and the night-session code.
struct ConditionGet {
  std::string webapi;
  std::string request;
  std::optional<std::string> lino;
};

inline constexpr RequestType kConditionQuery{"GetXBFTXOrd", "LTWVESQAL"};

template <>
inline constexpr const RequestType& kRequestType<ConditionGet> = kConditionQuery;

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::ConditionGet> = RecordInfo{"ConditionGet"};
template <>
inline constexpr auto kFields<methods::ConditionGet> = FieldList{
    field("webapi", "webapi", &methods::ConditionGet::webapi),
    field("request", "request", &methods::ConditionGet::request),
    field("lino", "lino", &methods::ConditionGet::lino, kOptional),
};

}  // namespace kavro::util

#pragma once
// The replies of the smart-order service, read from the member "RESPONSE" of a gateway reply: the
// service's verdict (Reply: "replyCode", "advisory") and, for a submission, the identifier of the
// order it now holds (ConditionOrderResult "GUID"). Only the reply code "0" is success; any other
// is OtherError with the advisory text.
//
//   {"RESPONSE":{"SmartOrderResponse":{"GUID":"..."},"reply":{"advisory":"","replyCode":"0"}}}
//
// The success record of a submission comes under one of four names by function
// ("SmartOrderResponse", "SmartOrder2Response", "SmartOrderAPIResponse", "SmartOrderDTResponse");
// the reader takes any one of them and reports a missing or repeated one as "SmartOrderResponse".
//
// Pure functions; callable from any thread.

#include <expected>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

struct Reply {
  std::string reply_code;
  std::string advisory;
};

struct ConditionOrderResult {
  std::optional<std::string> guid;
};

struct ConditionResult {
  ConditionOrderResult smart_order_response;
  Reply reply;
};

struct CancelResult {
  Reply reply;
};

std::expected<ConditionResult, util::JsonError> read_condition_result(const util::Json& value);

// The result of a reply: the order's GUID on "0", else OtherError with the advisory.
std::expected<ConditionOrderResult, KavroError> contract_reply_to_result(const ConditionResult& result);

// A submission's reply body as the operations read it: "RESPONSE" (null when absent) read as a
// ConditionResult (its reading error as the JSON reader's message), then contract_reply_to_result.
// A refusal often comes without its success record: when the ConditionResult does not read but the
// member "reply" of a "RESPONSE" object does, with a code other than "0", the result is the refusal
// (OtherError with the advisory), not the reading error.
std::expected<ConditionOrderResult, GeneralError> submission_result(const util::Json& body);

}  // namespace kavro::models::contract

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::contract::Reply> =
    RecordInfo{"Reply", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::contract::Reply> = FieldList{
    field("replyCode", "reply_code", &models::contract::Reply::reply_code),
    field("advisory", "advisory", &models::contract::Reply::advisory),
};

// The Python text shows the GUID quoted, without "Some(".
template <>
inline constexpr auto kRecord<models::contract::ConditionOrderResult> =
    RecordInfo{"ConditionOrderResult", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::contract::ConditionOrderResult> = FieldList{
    field("GUID", "guid", &models::contract::ConditionOrderResult::guid, kOptional),
};

template <>
inline constexpr auto kRecord<models::contract::CancelResult> =
    RecordInfo{"CancelResult", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::contract::CancelResult> = FieldList{
    field("reply", "reply", &models::contract::CancelResult::reply),
};

}  // namespace kavro::util

#pragma once
// The entries that the smart-order service reports back for its queries (by status, by GUID, by
// batch number, by history, the trailing orders): one ConditionDetail per order it holds, with its
// detail lines and take-profit/stop-loss lines as ParentChildRecords, and the whole reply of a
// query as ConditionDetailResult ("responses", "reply").
//
//   {"RESPONSE":{"reply":{"advisory":"","replyCode":"0"},"responses":[{"acno":"26","guid":"...",...}]}}
//
// Every field is a text exactly as the service sends it: nothing is converted, and the two counts
// are the service's own texts, never compared with the lengths of their lists. Two keys change
// kind between the records: "guid" is required in an entry but optional in a line, and
// "statusErrorConvert" optional in an entry but required (null refused) in a line.
//
// Pure functions; callable from any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/contract/response.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

// Python (class `ParentChildRecord`): read-only attributes, no constructor; repr and str give the
// multi-line text form.
struct ParentChildRecord {
  std::optional<std::string> guid;
  std::string account;
  std::string condition_content;
  std::string action;
  std::string condition_buy_sell;
  std::string condition_symbol;
  std::string condition_price;
  std::string condition_volume;
  std::string condition_filled_volume;
  std::string start_date;
  std::string status;
  std::string error_message;
  bool operator==(const ParentChildRecord&) const = default;
};

// Python (class `ConditionDetail`): as ParentChildRecord; the list attributes give new objects on
// every read.
struct ConditionDetail {
  std::string guid;
  std::string batch_no;
  std::string order_level;
  std::string last_time;
  std::optional<std::string> condition_type;
  std::optional<std::string> parent_guid;
  std::string symbol;
  std::string order_amount;
  std::string child_batch_no;
  std::string account;
  std::string condition_content;
  std::string action;
  std::string condition_buy_sell;
  std::string condition_symbol;
  std::string condition_price;
  std::string condition_volume;
  std::string condition_filled_volume;
  std::string create_time;
  std::string start_date;
  std::string status;
  std::optional<std::string> error_message;
  std::string detail_records_count;
  std::vector<ParentChildRecord> detail_records;
  std::string TPSLCount;  // NOLINT(readability-identifier-naming): the attribute's public name
  std::vector<ParentChildRecord> TPSLRecord;  // NOLINT(readability-identifier-naming)
  bool operator==(const ConditionDetail&) const = default;
};

struct ConditionDetailResult {
  std::optional<std::vector<ConditionDetail>> responses;  // none: the key absent or null
  Reply reply;
};

std::expected<ConditionDetailResult, util::JsonError> read_condition_detail_result(const util::Json& value);

// The entries of a query reply on the reply code "0" (none when the service sent no list: an
// empty list), else OtherError with the advisory.
std::expected<std::vector<ConditionDetail>, KavroError> contract_detail_reply_to_result(
    ConditionDetailResult result);

// A query's reply body as the queries read it: "RESPONSE" (null when absent) read as a
// ConditionDetailResult (its reading error as the JSON reader's message), then
// contract_detail_reply_to_result.
std::expected<std::vector<ConditionDetail>, GeneralError> detail_query_result(const util::Json& body);

// A cancellation's reply body: "RESPONSE" read as a CancelResult; the advisory on "0", else
// OtherError with the advisory.
std::expected<std::string, GeneralError> cancel_result(const util::Json& body);

}  // namespace kavro::models::contract

namespace kavro::util {

// Optional texts show quoted without "Some(" in the Python text.
template <>
inline constexpr auto kRecord<models::contract::ParentChildRecord> =
    RecordInfo{"ParentChildRecord", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::contract::ParentChildRecord> = FieldList{
    field("guid", "guid", &models::contract::ParentChildRecord::guid, kOptional),
    field("acno", "account", &models::contract::ParentChildRecord::account),
    field("contentConvert", "condition_content", &models::contract::ParentChildRecord::condition_content),
    field("notifyConvert", "action", &models::contract::ParentChildRecord::action),
    field("buySellConvert", "condition_buy_sell", &models::contract::ParentChildRecord::condition_buy_sell),
    field("productConvert", "condition_symbol", &models::contract::ParentChildRecord::condition_symbol),
    field("priceConvert", "condition_price", &models::contract::ParentChildRecord::condition_price),
    field("stockNosConvert", "condition_volume", &models::contract::ParentChildRecord::condition_volume),
    field("matchNosConvert", "condition_filled_volume",
          &models::contract::ParentChildRecord::condition_filled_volume),
    field("stDate", "start_date", &models::contract::ParentChildRecord::start_date),
    field("statusCodeConvert", "status", &models::contract::ParentChildRecord::status),
    field("statusErrorConvert", "error_message", &models::contract::ParentChildRecord::error_message),
};

template <>
inline constexpr auto kRecord<models::contract::ConditionDetail> =
    RecordInfo{"ConditionDetail", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::contract::ConditionDetail> = FieldList{
    field("guid", "guid", &models::contract::ConditionDetail::guid),
    field("batchNo", "batch_no", &models::contract::ConditionDetail::batch_no),
    field("sOrderLevel", "order_level", &models::contract::ConditionDetail::order_level),
    field("statusTime", "last_time", &models::contract::ConditionDetail::last_time),
    field("orderkindNoName", "condition_type", &models::contract::ConditionDetail::condition_type, kOptional),
    field("parentGUID", "parent_guid", &models::contract::ConditionDetail::parent_guid, kOptional),
    field("ticketID", "symbol", &models::contract::ConditionDetail::symbol),
    field("amount", "order_amount", &models::contract::ConditionDetail::order_amount),
    field("childBatchNo", "child_batch_no", &models::contract::ConditionDetail::child_batch_no),
    field("acno", "account", &models::contract::ConditionDetail::account),
    field("contentConvert", "condition_content", &models::contract::ConditionDetail::condition_content),
    field("notifyConvert", "action", &models::contract::ConditionDetail::action),
    field("buySellConvert", "condition_buy_sell", &models::contract::ConditionDetail::condition_buy_sell),
    field("productConvert", "condition_symbol", &models::contract::ConditionDetail::condition_symbol),
    field("priceConvert", "condition_price", &models::contract::ConditionDetail::condition_price),
    field("stockNosConvert", "condition_volume", &models::contract::ConditionDetail::condition_volume),
    field("matchNosConvert", "condition_filled_volume",
          &models::contract::ConditionDetail::condition_filled_volume),
    field("subscribeTime", "create_time", &models::contract::ConditionDetail::create_time),
    field("stDate", "start_date", &models::contract::ConditionDetail::start_date),
    field("statusCodeConvert", "status", &models::contract::ConditionDetail::status),
    field("statusErrorConvert", "error_message", &models::contract::ConditionDetail::error_message,
          kOptional),
    field("detailRecordsCount", "detail_records_count",
          &models::contract::ConditionDetail::detail_records_count),
    field("detailRecords", "detail_records", &models::contract::ConditionDetail::detail_records),
    field("parentChildRecordsCount", "TPSLCount", &models::contract::ConditionDetail::TPSLCount),
    field("parentChildRecords", "TPSLRecord", &models::contract::ConditionDetail::TPSLRecord),
};

template <>
inline constexpr auto kRecord<models::contract::ConditionDetailResult> =
    RecordInfo{"ConditionDetailResult", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::contract::ConditionDetailResult> = FieldList{
    field("responses", "responses", &models::contract::ConditionDetailResult::responses, kOptional),
    field("reply", "reply", &models::contract::ConditionDetailResult::reply),
};

}  // namespace kavro::util

#pragma once
// The records of the reservation and transfer replies ("ICPXBF"), with their readers.
//
// Reading rules shared by the six records: a key the table marks required fails the record when
// missing; every other key gives its default ("", 0, Market::Unsupported) when missing, but a
// present key must hold its kind (null included: a null text fails). Integers are JSON integers
// (1000.0 fails); `comp` is a JSON number shown as text ("6460"). A record may also come as an
// array of its values in table order, whose missing trailing elements take the defaults.
//
// The replies come in three shapes, all under "/XBFTXORDS":
//  - single record (the applications): the value there is the record; nothing there is
//    EmptyTargetResponseError ("查無資料");
//  - summary (the reservation summary): the value there read as the whole-account summary; the
//    per-stock detail nodes it may carry ("XBFTXORDS", "XBFTXORD") are not read, only warned of;
//  - list (the other queries): its member "XBFTXORDS" as an array of records, or as one record
//    object; anything else (nothing there, null, a text...) is an empty list, not an error.
// A record that cannot be read is ResponseParseError with the reader's message; one bad element
// fails the whole list.
//
// Pure apart from the summary's warning line; callable from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// Python for all six: read-only attributes, no constructor, the multi-line text form in repr and
// str. `status` is the back end's own code (10 success, 90 failure), passed through unjudged: the
// reply's TAStatus has already decided the outcome.
struct ReserveCashRecord {
  std::string seq_no;
  std::string date;
  std::string time;
  std::string branch_no;
  std::string account;
  std::string currency;
  std::int64_t amount = 0;
  std::int32_t status = 0;
  bool operator==(const ReserveCashRecord&) const = default;
};

struct ReserveCashSummary {
  std::string branch_no;
  std::string account;
  std::string currency;
  std::int64_t reserved_amount = 0;
  std::int64_t returned_amount = 0;
  std::int64_t ordered_amount = 0;
  bool operator==(const ReserveCashSummary&) const = default;
};

struct ReserveStockRecord {
  std::string seq_no;
  std::string stock_no;
  std::int64_t reserved_share = 0;
  bool operator==(const ReserveStockRecord&) const = default;
};

struct ReserveStockItem {
  std::string stock_no;
  Market market = Market::Unsupported;
  std::int64_t reserved_share = 0;
  bool operator==(const ReserveStockItem&) const = default;
};

struct TransferRecord {
  std::string seq_no;
  std::string date;
  std::string time;
  std::string stock_no;
  std::int64_t quantity = 0;
  std::string target_branch_no;
  std::string target_account;
  std::int32_t status = 0;
  bool operator==(const TransferRecord&) const = default;
};

struct TransferInventoryItem {
  std::string stock_no;
  Market market = Market::Unsupported;
  std::int64_t available_share = 0;
  bool operator==(const TransferInventoryItem&) const = default;
};

// The warning of a reservation summary that carries per-stock detail nodes (target "client").
inline constexpr std::string_view kReserveDetailIgnoredWarning =
    "[query_reserves] 回應含逐檔明細節點，本版僅解析整戶彙總並忽略明細（欄位對應表未取得，見 issue #392）";

// Single-record replies.
std::expected<ReserveCashRecord, KavroError> reserve_cash_record_from_reply(const util::Json& reply);
std::expected<ReserveStockRecord, KavroError> reserve_stock_record_from_reply(const util::Json& reply);
std::expected<TransferRecord, KavroError> transfer_record_from_reply(const util::Json& reply);

// The summary reply.
std::expected<ReserveCashSummary, KavroError> reserve_cash_summary_from_reply(const util::Json& reply);

// List replies.
std::expected<std::vector<ReserveStockItem>, KavroError> reserve_stock_items_from_reply(
    const util::Json& reply);
std::expected<std::vector<TransferRecord>, KavroError> transfer_records_from_reply(const util::Json& reply);
std::expected<std::vector<TransferInventoryItem>, KavroError> transfer_inventory_items_from_reply(
    const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::ReserveCashRecord> = RecordInfo{"ReserveCashRecord"};
template <>
inline constexpr auto kFields<models::stock::ReserveCashRecord> = FieldList{
    field("txse", "seq_no", &models::stock::ReserveCashRecord::seq_no, kOptionalTrailing),
    field("txdt", "date", &models::stock::ReserveCashRecord::date, kOptionalTrailing),
    field("txtm", "time", &models::stock::ReserveCashRecord::time, kOptionalTrailing),
    field("comp", "branch_no", &models::stock::ReserveCashRecord::branch_no)
        .read_with(&models::number_to_string),
    field("sett", "account", &models::stock::ReserveCashRecord::account),
    field("symb", "currency", &models::stock::ReserveCashRecord::currency, kOptionalTrailing),
    field("txsh", "amount", &models::stock::ReserveCashRecord::amount, kOptionalTrailing),
    field("txst", "status", &models::stock::ReserveCashRecord::status, kOptionalTrailing)
        .documented(
            "後端申請狀態碼（`txst`）：10 成功、90 失敗。\n整筆操作成敗以 TAStatus 判定，parse_response "
            "已將失敗轉為 KavroError；\n此值與 OrderResult.status 相同，原樣透傳，SDK 不加判斷。"),
};

template <>
inline constexpr auto kRecord<models::stock::ReserveCashSummary> = RecordInfo{"ReserveCashSummary"};
template <>
inline constexpr auto kFields<models::stock::ReserveCashSummary> = FieldList{
    field("comp", "branch_no", &models::stock::ReserveCashSummary::branch_no)
        .read_with(&models::number_to_string),
    field("sett", "account", &models::stock::ReserveCashSummary::account),
    field("symb", "currency", &models::stock::ReserveCashSummary::currency, kOptionalTrailing)
        .documented("幣別（`symb`），實測固定 TWD"),
    field("txsh", "reserved_amount", &models::stock::ReserveCashSummary::reserved_amount, kOptionalTrailing)
        .documented("預收金額（`txsh`）"),
    field("txks", "returned_amount", &models::stock::ReserveCashSummary::returned_amount, kOptionalTrailing)
        .documented("返還金額（`txks`）"),
    field("txxs", "ordered_amount", &models::stock::ReserveCashSummary::ordered_amount, kOptionalTrailing)
        .documented("已委託金額（`txxs`）"),
};

template <>
inline constexpr auto kRecord<models::stock::ReserveStockRecord> = RecordInfo{"ReserveStockRecord"};
template <>
inline constexpr auto kFields<models::stock::ReserveStockRecord> = FieldList{
    field("txse", "seq_no", &models::stock::ReserveStockRecord::seq_no, kOptionalTrailing),
    field("symb", "stock_no", &models::stock::ReserveStockRecord::stock_no),
    field("txsh", "reserved_share", &models::stock::ReserveStockRecord::reserved_share, kOptionalTrailing),
};

template <>
inline constexpr auto kRecord<models::stock::ReserveStockItem> = RecordInfo{"ReserveStockItem"};
template <>
inline constexpr auto kFields<models::stock::ReserveStockItem> = FieldList{
    field("symb", "stock_no", &models::stock::ReserveStockItem::stock_no),
    field("mark", "market", &models::stock::ReserveStockItem::market, kOptionalTrailing),
    field("txsh", "reserved_share", &models::stock::ReserveStockItem::reserved_share, kOptionalTrailing),
};

template <>
inline constexpr auto kRecord<models::stock::TransferRecord> = RecordInfo{"TransferRecord"};
template <>
inline constexpr auto kFields<models::stock::TransferRecord> = FieldList{
    field("txse", "seq_no", &models::stock::TransferRecord::seq_no, kOptionalTrailing),
    field("txdt", "date", &models::stock::TransferRecord::date, kOptionalTrailing),
    field("txtm", "time", &models::stock::TransferRecord::time, kOptionalTrailing),
    field("symb", "stock_no", &models::stock::TransferRecord::stock_no),
    field("txsh", "quantity", &models::stock::TransferRecord::quantity, kOptionalTrailing),
    field("op_b", "target_branch_no", &models::stock::TransferRecord::target_branch_no, kOptionalTrailing),
    field("op_a", "target_account", &models::stock::TransferRecord::target_account, kOptionalTrailing),
    field("txst", "status", &models::stock::TransferRecord::status, kOptionalTrailing)
        .documented("後端狀態碼（`txst`）：10 成功、90 失敗，細節同 "
                    "ReserveCashRecord.status；\n回應中的錯誤欄位不對外提供。"),
};

template <>
inline constexpr auto kRecord<models::stock::TransferInventoryItem> = RecordInfo{"TransferInventoryItem"};
template <>
inline constexpr auto kFields<models::stock::TransferInventoryItem> = FieldList{
    field("symb", "stock_no", &models::stock::TransferInventoryItem::stock_no),
    field("mark", "market", &models::stock::TransferInventoryItem::market, kOptionalTrailing),
    field("txsh", "available_share", &models::stock::TransferInventoryItem::available_share,
          kOptionalTrailing),
};

}  // namespace kavro::util

/*
 * Reads reserve and transfer replies, whose content sits under one root key. Two templates do most
 * of the work: single_record reads the root value itself as the record, while record_list looks
 * one level deeper for a member of the same name. They treat a missing root differently: the first
 * reports an error, the second returns an empty list. The cash summary is read on its own path
 * because it may also log a warning.
 */
#include "kavro/models/stock/xbf_records.h"

#include <utility>

#include "kavro/models/reply_path.h"
#include "logging/log.h"
#include "logging/targets.h"

namespace kavro::models::stock {

namespace {

constexpr std::string_view kRoot = "/XBFTXORDS";

KavroError parse_error(util::JsonError error) {
  return KavroError::response_parse_error(std::move(error.message));
}

// A missing root is EmptyTargetResponseError; a root that is present but does not read as T is a
// parse error, so callers can tell the two apart.
template <typename T>
std::expected<T, KavroError> single_record(const util::Json& reply) {
  const util::Json* found = json_at(reply, kRoot);
  if (found == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  auto record = util::read_record<T>(*found);
  if (!record) return std::unexpected(parse_error(std::move(record.error())));
  return std::move(*record);
}

template <typename T>
std::expected<std::vector<T>, KavroError> record_list(const util::Json& reply) {
  const util::Json* found = json_at(reply, kRoot);
  // The object check comes before the key lookup, since only an object has members to find.
  if (found == nullptr || !found->is_object()) return std::vector<T>{};
  auto member = found->find("XBFTXORDS");
  if (member == found->end()) return std::vector<T>{};
  if (member->is_array()) {
    auto records = read_each<T>(*member, &util::read_record<T>);
    if (!records) return std::unexpected(parse_error(std::move(records.error())));
    return std::move(*records);
  }
  // A lone record may come as a bare object instead of an array; it becomes a list of one.
  if (member->is_object()) {
    auto record = util::read_record<T>(*member);
    if (!record) return std::unexpected(parse_error(std::move(record.error())));
    return std::vector<T>{std::move(*record)};
  }
  // Any other kind, such as null or a text, counts as no records rather than a parse error.
  return std::vector<T>{};
}

}  // namespace

std::expected<ReserveCashRecord, KavroError> reserve_cash_record_from_reply(const util::Json& reply) {
  return single_record<ReserveCashRecord>(reply);
}

std::expected<ReserveStockRecord, KavroError> reserve_stock_record_from_reply(const util::Json& reply) {
  return single_record<ReserveStockRecord>(reply);
}

std::expected<TransferRecord, KavroError> transfer_record_from_reply(const util::Json& reply) {
  return single_record<TransferRecord>(reply);
}

std::expected<ReserveCashSummary, KavroError> reserve_cash_summary_from_reply(const util::Json& reply) {
  const util::Json* found = json_at(reply, kRoot);
  if (found == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  // Either key means the reply also carries detail records, which the summary leaves out. The
  // warning does not change the result; reading goes on as usual.
  if (found->is_object() && (found->contains("XBFTXORDS") || found->contains("XBFTXORD"))) {
    KLOG_WARN(kClientTarget, "{}", kReserveDetailIgnoredWarning);
  }
  auto summary = util::read_record<ReserveCashSummary>(*found);
  if (!summary) return std::unexpected(parse_error(std::move(summary.error())));
  return std::move(*summary);
}

std::expected<std::vector<ReserveStockItem>, KavroError> reserve_stock_items_from_reply(
    const util::Json& reply) {
  return record_list<ReserveStockItem>(reply);
}

// Same record type as transfer_record_from_reply, but taken from the nested member, so a reply
// without the root gives an empty list here and an error there.
std::expected<std::vector<TransferRecord>, KavroError> transfer_records_from_reply(const util::Json& reply) {
  return record_list<TransferRecord>(reply);
}

std::expected<std::vector<TransferInventoryItem>, KavroError> transfer_inventory_items_from_reply(
    const util::Json& reply) {
  return record_list<TransferInventoryItem>(reply);
}

}  // namespace kavro::models::stock

#pragma once
// One batch of orders of an account, as the batch list reply gives it. A program reads the
// account's batches with the batch list and hands one back to read that batch's orders; the
// detail request sends its `date` exactly as the list gave it and its `batch_seq_no` as "txse".
//
// Read from an object by its five keys (each required, once) or from an array of exactly five
// values in field order. `comp` comes as a number and is kept as its decimal text (6460 ->
// "6460"); a text there, like a number under `date`, `sett` or `txse`, makes the record unreadable.
//
// Pure values and functions; callable from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kavro/models/readers.h"
#include "kavro/models/stock/order_result.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

struct BatchResult {
  std::int32_t function_type = 0;
  std::string date;
  std::string branch_no;
  std::string account;
  std::string batch_seq_no;
  bool operator==(const BatchResult&) const = default;
};

// The batches of a list reply ("/XBFTXORDS/XBFTXORDS"), in reply order: nothing there gives no
// batches; a value there that is not a list of readable records is ResponseParseError.
std::expected<std::vector<BatchResult>, GeneralError> batch_results_from_reply(const util::Json& reply);

// The orders of a batch detail reply at the same place, read as the order queries read theirs:
// nothing there gives no orders; an unreadable list is ResponseParseError.
std::expected<std::vector<OrderResult>, GeneralError> batch_orders_from_reply(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<::kavro::models::stock::BatchResult> =
    RecordInfo{"BatchResult", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<::kavro::models::stock::BatchResult> = FieldList{
    field("_oxtp", "function_type", &::kavro::models::stock::BatchResult::function_type),
    field("date", "date", &::kavro::models::stock::BatchResult::date),
    field("comp", "branch_no", &::kavro::models::stock::BatchResult::branch_no)
        .read_with(&::kavro::models::number_to_string)
        .documented("帳號"),
    field("sett", "account", &::kavro::models::stock::BatchResult::account).documented("帳號"),
    field("txse", "batch_seq_no", &::kavro::models::stock::BatchResult::batch_seq_no),
};

}  // namespace kavro::util

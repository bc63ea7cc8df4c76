#pragma once
// The balance of the settlement bank account of one stock account. The balance records sit at
// "/XBBASLDRS/XBBASLDRS/0/XBBASLDRS/XBBASLDRS" of the reply; only the records in "TWD" count.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <string>

#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct BankRemain {
  std::string branch_no;
  std::string account;
  std::string currency;
  std::int64_t balance = 0;
  std::int64_t available_balance = 0;
  bool operator==(const BankRemain&) const = default;
};

// The balance of a bank balance reply:
//  - no list at the pointer: EmptyTargetResponseError ("查無資料");
//  - the list's elements that are objects whose `curr` is the text "TWD" are read in order, the
//    others skipped; the first that cannot be read: OtherError with the reader's message;
//  - none kept: SettlementBankNotSupportedError; otherwise the first kept record.
std::expected<BankRemain, KavroError> read_bank_remain(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::BankRemain> = RecordInfo{"BankRemain"};
template <>
inline constexpr auto kFields<models::stock::BankRemain> = FieldList{
    field("comp", "branch_no", &models::stock::BankRemain::branch_no).read_with(&models::number_to_string),
    field("sett", "account", &models::stock::BankRemain::account),
    field("curr", "currency", &models::stock::BankRemain::currency),
    field("dbor", "balance", &models::stock::BankRemain::balance),
    field("dbpr", "available_balance", &models::stock::BankRemain::available_balance),
};

}  // namespace kavro::util

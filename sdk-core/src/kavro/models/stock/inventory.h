#pragma once
// The stock positions of one stock account: the record that the inventories reply lists per stock
// and order type, read straight into the Python-facing model `Inventory` with its odd-lot part
// `InventoryOdd`.
//
// On the wire a position is a JSON object (it has no positional array form): `date`, `ptid`,
// `comp` (a number, shown as decimal text), `symb`, `fsno` (the order type code) and eighteen
// required integers, nine for the board lots and nine for the odd lots: quantities are 32-bit,
// the two money amounts of each (`buy_value`, `sell_value`) 64-bit. Keys no part
// declares are skipped. Only a Stock position keeps its odd-lot figures; every other order type
// shows them as zeros, whatever the gateway sent.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::stock {

// Python: read-only attributes, no constructor, no text form of its own (the default repr).
struct InventoryOdd {
  std::int32_t lastday_qty = 0;
  std::int32_t buy_qty = 0;
  std::int32_t buy_filled_qty = 0;
  std::int64_t buy_value = 0;
  std::int32_t today_qty = 0;
  std::int32_t tradable_qty = 0;
  std::int32_t sell_qty = 0;
  std::int32_t sell_filled_qty = 0;
  std::int64_t sell_value = 0;
  bool operator==(const InventoryOdd&) const = default;
};

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct Inventory {
  std::string date;
  std::string account;
  std::string branch_no;
  std::string stock_no;
  OrderType order_type = OrderType::UnDefined;
  std::int32_t lastday_qty = 0;
  std::int32_t buy_qty = 0;
  std::int32_t buy_filled_qty = 0;
  std::int64_t buy_value = 0;
  std::int32_t today_qty = 0;
  std::int32_t tradable_qty = 0;
  std::int32_t sell_qty = 0;
  std::int32_t sell_filled_qty = 0;
  std::int64_t sell_value = 0;
  InventoryOdd odd;
  bool operator==(const Inventory&) const = default;
};

// The wrapper of the inventories reply: the positions sit at "/XBBACCFSS/XBBACCFSS" inside it.
struct InventoryResponse {
  std::optional<util::Json> xbftxacc;
};

// One position (rules above). The failure is the JSON reader's.
std::expected<Inventory, util::JsonError> read_inventory(const util::Json& value);

// The positions of an inventories reply, in reply order. A reply that is not the wrapper fails
// with the reader's message; no wrapper value, or no list at the pointer, gives an empty list; a
// position that cannot be read fails with ResponseParseError (no partial list).
std::expected<std::vector<Inventory>, GeneralError> inventories_from_reply(const util::Json& reply);

}  // namespace kavro::models::stock

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::stock::InventoryOdd> = RecordInfo{"InventoryOdd"};
template <>
inline constexpr auto kFields<models::stock::InventoryOdd> = FieldList{
    field("fsde", "lastday_qty", &models::stock::InventoryOdd::lastday_qty),
    field("fsdb", "buy_qty", &models::stock::InventoryOdd::buy_qty),
    field("fsdv", "buy_filled_qty", &models::stock::InventoryOdd::buy_filled_qty),
    field("fsdn", "buy_value", &models::stock::InventoryOdd::buy_value),
    field("fsdw", "today_qty", &models::stock::InventoryOdd::today_qty),
    field("fsce", "tradable_qty", &models::stock::InventoryOdd::tradable_qty),
    field("fscb", "sell_qty", &models::stock::InventoryOdd::sell_qty),
    field("fscv", "sell_filled_qty", &models::stock::InventoryOdd::sell_filled_qty),
    field("fscn", "sell_value", &models::stock::InventoryOdd::sell_value),
};

template <>
inline constexpr auto kRecord<models::stock::Inventory> = RecordInfo{"Inventory"};
template <>
inline constexpr auto kFields<models::stock::Inventory> = FieldList{
    field("date", "date", &models::stock::Inventory::date),
    field("ptid", "account", &models::stock::Inventory::account),
    field("comp", "branch_no", &models::stock::Inventory::branch_no).read_with(&models::number_to_string),
    field("symb", "stock_no", &models::stock::Inventory::stock_no),
    field("fsno", "order_type", &models::stock::Inventory::order_type),
    field("fsda", "lastday_qty", &models::stock::Inventory::lastday_qty),
    field("fsdo", "buy_qty", &models::stock::Inventory::buy_qty),
    field("fsdr", "buy_filled_qty", &models::stock::Inventory::buy_filled_qty),
    field("fsdm", "buy_value", &models::stock::Inventory::buy_value),
    field("fsdz", "today_qty", &models::stock::Inventory::today_qty),
    field("fsca", "tradable_qty", &models::stock::Inventory::tradable_qty),
    field("fsco", "sell_qty", &models::stock::Inventory::sell_qty),
    field("fscr", "sell_filled_qty", &models::stock::Inventory::sell_filled_qty),
    field("fscm", "sell_value", &models::stock::Inventory::sell_value),
    field("", "odd", &models::stock::Inventory::odd).flattened(),
};

template <>
inline constexpr auto kRecord<models::stock::InventoryResponse> = RecordInfo{"InventoryResponse"};
template <>
inline constexpr auto kFields<models::stock::InventoryResponse> = FieldList{
    field("XBFTXACC", "xbftxacc", &models::stock::InventoryResponse::xbftxacc, kOptional),
};

}  // namespace kavro::util

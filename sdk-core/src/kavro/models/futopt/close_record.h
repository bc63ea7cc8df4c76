#pragma once
// The closed positions of a futures/options account over a period. The gateway lists them at
// "/OBBINVOIS/OBBINVOIS"; each is an `InventoryInner` (15 keys) whose "CAFJOURNS" holds the journal
// entries of the close as an object with its own "CAFJOURNS" array of `InventoryCell`s. A record
// becomes a `CloseRecord`; its fee and tax come from the entries of kind ("jono") 10 and 20, each
// "joco" - "jodo", a later entry of a kind replacing an earlier one. Without entries both are none.
//
// As arrays, both records must hold every one of their values, in table order.
//
// Pure values and functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/constants.h"
#include "kavro/error.h"
#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::futopt {

// One journal entry of a close. Only jono, joco and jodo are used; the others must still be there
// and well typed.
struct InventoryCell {
  std::int64_t jono = 0;
  std::string curr;
  std::string acco;
  double joco = 0;
  double jocr = 0;
  double jocv = 0;
  double joci = 0;
  double jodo = 0;
  double jodr = 0;
  double jodv = 0;
  double jodi = 0;
};

// The wire record of one closed position.
struct InventoryInner {
  std::string date;
  std::string comp;
  std::string sett;
  std::int32_t coli = 0;
  std::string comm;
  FutOptOrderType ortr = FutOptOrderType::UnDefined;
  std::string mark;
  std::string symb;
  std::string exdt;
  std::optional<double> stpr;  // already divided by 10
  std::optional<CallPut> capu;
  BSAction losh = BSAction::UnDefined;
  double pric = 0;
  std::int32_t lots = 0;
  std::optional<util::Json> cafjourns;  // read into the fee and tax by close_record_from_inner
};

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct CloseRecord {
  std::string date;
  std::string branch_no;
  std::string account;
  std::int32_t position_kind = 0;
  std::string order_no;
  FutOptOrderType order_type = FutOptOrderType::UnDefined;
  std::string market;
  std::string symbol;
  std::string expiry_date;
  std::optional<double> strike_price;
  std::optional<CallPut> call_put;
  BSAction buy_sell = BSAction::UnDefined;
  double price = 0;
  std::int32_t orig_lots = 0;
  std::optional<double> transaction_fee;
  std::optional<double> tax;
  bool operator==(const CloseRecord&) const = default;
};

// The record with its fee and tax. Fails with the reader's message when "CAFJOURNS" has no array
// under its own "CAFJOURNS" or an entry does not read.
std::expected<CloseRecord, util::JsonError> close_record_from_inner(InventoryInner inner);

// The records at "/OBBINVOIS/OBBINVOIS" in reply order: EmptyTargetResponseError when nothing is
// there, OtherError with the reader's message for a value there that is not a list or for the
// first record that does not read (no partial list).
std::expected<std::vector<CloseRecord>, KavroError> close_records_from_reply(const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::futopt::InventoryCell> =
    RecordInfo{"InventoryCell", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::futopt::InventoryCell> = [] {
  using C = models::futopt::InventoryCell;
  return std::tuple{
      field("jono", "jono", &C::jono), field("curr", "curr", &C::curr), field("acco", "acco", &C::acco),
      field("joco", "joco", &C::joco), field("jocr", "jocr", &C::jocr), field("jocv", "jocv", &C::jocv),
      field("joci", "joci", &C::joci), field("jodo", "jodo", &C::jodo), field("jodr", "jodr", &C::jodr),
      field("jodv", "jodv", &C::jodv), field("jodi", "jodi", &C::jodi),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::InventoryInner> =
    RecordInfo{"InventoryInner", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::futopt::InventoryInner> = [] {
  using I = models::futopt::InventoryInner;
  return std::tuple{
      field("date", "date", &I::date),
      field("comp", "comp", &I::comp).read_with(&models::number_to_string),
      field("sett", "sett", &I::sett).read_with(&models::number_to_string),
      field("coli", "coli", &I::coli),
      field("comm", "comm", &I::comm),
      field("ortr", "ortr", &I::ortr),
      field("mark", "mark", &I::mark),
      field("symb", "symb", &I::symb),
      field("exdt", "exdt", &I::exdt).read_with(&models::number_to_string),
      field("stpr", "stpr", &I::stpr, kOptional).read_with(&models::optional_tenths_to_f64),
      field("capu", "capu", &I::capu, kOptional),
      field("losh", "losh", &I::losh),
      field("pric", "pric", &I::pric),
      field("lots", "lots", &I::lots),
      field("CAFJOURNS", "cafjourns", &I::cafjourns, kOptional),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::CloseRecord> = RecordInfo{"CloseRecord", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::futopt::CloseRecord> = [] {
  using R = models::futopt::CloseRecord;
  return std::tuple{
      attr("date", &R::date),
      attr("branch_no", &R::branch_no),
      attr("account", &R::account),
      attr("position_kind", &R::position_kind),
      attr("order_no", &R::order_no),
      attr("order_type", &R::order_type),
      attr("market", &R::market),
      attr("symbol", &R::symbol),
      attr("expiry_date", &R::expiry_date),
      attr("strike_price", &R::strike_price),
      attr("call_put", &R::call_put),
      attr("buy_sell", &R::buy_sell),
      attr("price", &R::price),
      attr("orig_lots", &R::orig_lots),
      attr("transaction_fee", &R::transaction_fee),
      attr("tax", &R::tax),
  };
}();

}  // namespace kavro::util

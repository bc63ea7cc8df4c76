#pragma once
// The closed positions of a futures/options account over a period. The gateway lists them at
// "/OBBINVOIS/OBBINVOIS"; each is read as a `CloseRecord` (15 keys; "InventoryInner" in the
// reader's messages) whose "CAFJOURNS" holds the journal entries of the close as an object with
// its own "CAFJOURNS" array of `InventoryCell`s. The fee and tax come from the entries of kind
// ("jono") 10 and 20, each "joco" - "jodo", a later entry of a kind replacing an earlier one.
// Without entries both are none. The entries are read once every other value of the record has
// read, so a fault there is reported only for a record that is otherwise sound.
//
// As arrays, both records must hold every one of their values, in table order.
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

// The wire value the fee and tax of a close come from; empty once the record is read.
struct CloseRecordSources {
  std::optional<util::Json> cafjourns;
  bool operator==(const CloseRecordSources&) const = default;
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
  CloseRecordSources sources{};
  bool operator==(const CloseRecord&) const = default;
};

// Works out the fee and tax of a freshly read record and drops its sources. Fails with the
// reader's message when "CAFJOURNS" has no array under its own "CAFJOURNS" or an entry does not
// read.
std::expected<void, util::JsonError> finish(CloseRecord& record);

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
  return FieldList{
      field("jono", "jono", &C::jono), field("curr", "curr", &C::curr), field("acco", "acco", &C::acco),
      field("joco", "joco", &C::joco), field("jocr", "jocr", &C::jocr), field("jocv", "jocv", &C::jocv),
      field("joci", "joci", &C::joci), field("jodo", "jodo", &C::jodo), field("jodr", "jodr", &C::jodr),
      field("jodv", "jodv", &C::jodv), field("jodi", "jodi", &C::jodi),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::CloseRecord> =
    RecordInfo{"CloseRecord", OptionalStyle::Bare, RepeatedKeys::Refuse, "InventoryInner"};
template <>
inline constexpr auto kFields<models::futopt::CloseRecord> = [] {
  using R = models::futopt::CloseRecord;
  using S = models::futopt::CloseRecordSources;
  return FieldList{
      field("date", "date", &R::date),
      field("comp", "branch_no", &R::branch_no).read_with(&models::number_to_string),
      field("sett", "account", &R::account).read_with(&models::number_to_string),
      field("coli", "position_kind", &R::position_kind),
      field("comm", "order_no", &R::order_no),
      field("ortr", "order_type", &R::order_type),
      field("mark", "market", &R::market),
      field("symb", "symbol", &R::symbol),
      field("exdt", "expiry_date", &R::expiry_date).read_with(&models::number_to_string),
      field("stpr", "strike_price", &R::strike_price, kOptional).read_with(&models::optional_tenths_to_f64),
      field("capu", "call_put", &R::call_put, kOptional),
      field("losh", "buy_sell", &R::buy_sell),
      field("pric", "price", &R::price),
      field("lots", "orig_lots", &R::orig_lots),
      input("CAFJOURNS", &R::sources, &S::cafjourns),
      attr("transaction_fee", &R::transaction_fee),
      attr("tax", &R::tax),
  };
}();

}  // namespace kavro::util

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
inline constexpr auto kFields<models::futopt::InventoryCell> = FieldList{
    field("jono", "jono", &models::futopt::InventoryCell::jono),
    field("curr", "curr", &models::futopt::InventoryCell::curr),
    field("acco", "acco", &models::futopt::InventoryCell::acco),
    field("joco", "joco", &models::futopt::InventoryCell::joco),
    field("jocr", "jocr", &models::futopt::InventoryCell::jocr),
    field("jocv", "jocv", &models::futopt::InventoryCell::jocv),
    field("joci", "joci", &models::futopt::InventoryCell::joci),
    field("jodo", "jodo", &models::futopt::InventoryCell::jodo),
    field("jodr", "jodr", &models::futopt::InventoryCell::jodr),
    field("jodv", "jodv", &models::futopt::InventoryCell::jodv),
    field("jodi", "jodi", &models::futopt::InventoryCell::jodi),
};

template <>
inline constexpr auto kRecord<models::futopt::CloseRecord> =
    RecordInfo{"CloseRecord", OptionalStyle::Bare, RepeatedKeys::Refuse, "InventoryInner"};
template <>
inline constexpr auto kFields<models::futopt::CloseRecord> = FieldList{
    field("date", "date", &models::futopt::CloseRecord::date),
    field("comp", "branch_no", &models::futopt::CloseRecord::branch_no).read_with(&models::number_to_string),
    field("sett", "account", &models::futopt::CloseRecord::account).read_with(&models::number_to_string),
    field("coli", "position_kind", &models::futopt::CloseRecord::position_kind),
    field("comm", "order_no", &models::futopt::CloseRecord::order_no),
    field("ortr", "order_type", &models::futopt::CloseRecord::order_type),
    field("mark", "market", &models::futopt::CloseRecord::market),
    field("symb", "symbol", &models::futopt::CloseRecord::symbol),
    field("exdt", "expiry_date", &models::futopt::CloseRecord::expiry_date)
        .read_with(&models::number_to_string),
    field("stpr", "strike_price", &models::futopt::CloseRecord::strike_price, kOptional)
        .read_with(&models::optional_tenths_to_f64),
    field("capu", "call_put", &models::futopt::CloseRecord::call_put, kOptional),
    field("losh", "buy_sell", &models::futopt::CloseRecord::buy_sell),
    field("pric", "price", &models::futopt::CloseRecord::price),
    field("lots", "orig_lots", &models::futopt::CloseRecord::orig_lots),
    input("CAFJOURNS", &models::futopt::CloseRecord::sources, &models::futopt::CloseRecordSources::cafjourns),
    attr("transaction_fee", &models::futopt::CloseRecord::transaction_fee),
    attr("tax", &models::futopt::CloseRecord::tax),
};

}  // namespace kavro::util

#pragma once
// The single positions of a futures/options account. The gateway lists them at
// "/OBBPOSITS/OBBPOSITS"; each is a `PositionInner` (29 keys, read by key from an object or by
// position from an array) and becomes a `Position` with its derived amounts.
//
// The derived amounts, shared with the hybrid positions (kavro/models/futopt/hybrid_position.h):
//  - a difference counts a missing operand as 0; margins are the "joc.." key minus the "jod.." key,
//    premium, option value and the profit pairs the "jod.." key minus the "joc.." key;
//  - profit_or_loss is the first pair's difference when both its keys are there, else the
//    second pair's (jodo1060 - joco1060) when both of those are there, else 0;
//  - market_price is the gateway's jocd1060, else jocd360, else "0.0".
// An array record that ends early leaves `stpr`, `capu` and `ortr` none; any other missing value
// fails it.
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

// The wire record of a single position.
struct PositionInner {
  std::string date;
  std::string comp;
  std::string sett;
  std::int32_t coli = 0;
  std::string comm;
  std::string symb;
  std::string exdt;
  std::optional<double> stpr;  // already divided by 10
  std::optional<CallPut> capu;
  BSAction losh = BSAction::UnDefined;
  std::optional<double> pric;
  std::int64_t lots = 0;
  std::int64_t polt = 0;
  std::optional<FutOptOrderType> ortr;
  std::optional<std::string> curr500;
  std::optional<std::string> jocd360;
  std::optional<double> jodo360;
  std::optional<double> joco360;
  std::optional<double> jodo500;
  std::optional<double> joco500;
  std::optional<double> jocr500;
  std::optional<double> jodr500;
  std::optional<double> jocv500;
  std::optional<double> jodv500;
  std::optional<double> jodo1060;
  std::optional<double> joco1060;
  std::optional<std::string> jocd1060;
  std::optional<double> jodo70;
  std::optional<double> joco70;
};

// Python: read-only attributes, no constructor; repr and str give the multi-line text form.
struct Position {
  std::string date;
  std::string branch_no;
  std::string account;
  std::int32_t position_kind = 0;
  std::string order_no;
  std::string symbol;
  std::string expiry_date;
  std::optional<double> strike_price;
  std::optional<CallPut> call_put;
  BSAction buy_sell = BSAction::UnDefined;
  std::optional<double> price;
  std::int64_t orig_lots = 0;
  std::int64_t tradable_lot = 0;
  std::optional<FutOptOrderType> order_type;
  std::optional<std::string> currency;
  double profit_or_loss = 0;
  std::string market_price;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double clearing_margin = 0;
  double premium = 0;
  bool operator==(const Position&) const = default;
};

// `minuend - subtrahend`, a missing operand counting as 0.
inline double difference(const std::optional<double>& minuend, const std::optional<double>& subtrahend) {
  return minuend.value_or(0.0) - subtrahend.value_or(0.0);
}
// The profit rule above: (debit, credit) of the first pair, then of the second.
double profit_or_loss(const std::optional<double>& first_debit, const std::optional<double>& first_credit,
                      const std::optional<double>& second_debit, const std::optional<double>& second_credit);
// The market price rule above.
std::string market_price(const std::optional<std::string>& jocd1060,
                         const std::optional<std::string>& jocd360);

// The derived amounts of one record; cannot fail.
Position position_from_inner(PositionInner inner);

// The positions at "/OBBPOSITS/OBBPOSITS" in reply order: EmptyTargetResponseError when nothing is
// there, OtherError with the reader's message for a value there that is not a list or for the
// first record that does not read (no partial list).
std::expected<std::vector<Position>, KavroError> single_positions_from_reply(const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::futopt::PositionInner> =
    RecordInfo{"PositionInner", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::futopt::PositionInner> = [] {
  using P = models::futopt::PositionInner;
  using models::optional_number_to_f64;
  return std::tuple{
      field("date", "date", &P::date),
      field("comp", "comp", &P::comp).read_with(&models::number_to_string),
      field("sett", "sett", &P::sett).read_with(&models::number_to_string),
      field("coli", "coli", &P::coli),
      field("comm", "comm", &P::comm),
      field("symb", "symb", &P::symb),
      field("exdt", "exdt", &P::exdt).read_with(&models::number_to_string),
      field("stpr", "stpr", &P::stpr, kOptionalTrailing).read_with(&models::optional_tenths_to_f64),
      field("capu", "capu", &P::capu, kOptionalTrailing).read_with(&models::parse_call_put_strict),
      field("losh", "losh", &P::losh),
      field("pric", "pric", &P::pric, kOptional).read_with(&optional_number_to_f64),
      field("lots", "lots", &P::lots),
      field("polt", "polt", &P::polt),
      field("ortr", "ortr", &P::ortr, kOptionalTrailing),
      field("curr500", "curr500", &P::curr500, kOptional),
      field("jocd360", "jocd360", &P::jocd360, kOptional),
      field("jodo360", "jodo360", &P::jodo360, kOptional).read_with(&optional_number_to_f64),
      field("joco360", "joco360", &P::joco360, kOptional).read_with(&optional_number_to_f64),
      field("jodo500", "jodo500", &P::jodo500, kOptional).read_with(&optional_number_to_f64),
      field("joco500", "joco500", &P::joco500, kOptional).read_with(&optional_number_to_f64),
      field("jocr500", "jocr500", &P::jocr500, kOptional).read_with(&optional_number_to_f64),
      field("jodr500", "jodr500", &P::jodr500, kOptional).read_with(&optional_number_to_f64),
      field("jocv500", "jocv500", &P::jocv500, kOptional).read_with(&optional_number_to_f64),
      field("jodv500", "jodv500", &P::jodv500, kOptional).read_with(&optional_number_to_f64),
      field("jodo1060", "jodo1060", &P::jodo1060, kOptional).read_with(&optional_number_to_f64),
      field("joco1060", "joco1060", &P::joco1060, kOptional).read_with(&optional_number_to_f64),
      field("jocd1060", "jocd1060", &P::jocd1060, kOptional),
      field("jodo70", "jodo70", &P::jodo70, kOptional).read_with(&optional_number_to_f64),
      field("joco70", "joco70", &P::joco70, kOptional).read_with(&optional_number_to_f64),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::Position> = RecordInfo{"Position", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::futopt::Position> = [] {
  using P = models::futopt::Position;
  return std::tuple{
      attr("date", &P::date),
      attr("branch_no", &P::branch_no),
      attr("account", &P::account),
      attr("position_kind", &P::position_kind),
      attr("order_no", &P::order_no),
      attr("symbol", &P::symbol),
      attr("expiry_date", &P::expiry_date),
      attr("strike_price", &P::strike_price),
      attr("call_put", &P::call_put),
      attr("buy_sell", &P::buy_sell),
      attr("price", &P::price),
      attr("orig_lots", &P::orig_lots),
      attr("tradable_lot", &P::tradable_lot),
      attr("order_type", &P::order_type),
      attr("currency", &P::currency),
      attr("profit_or_loss", &P::profit_or_loss),
      attr("market_price", &P::market_price),
      attr("initial_margin", &P::initial_margin),
      attr("maintenance_margin", &P::maintenance_margin),
      attr("clearing_margin", &P::clearing_margin),
      attr("premium", &P::premium),
  };
}();

}  // namespace kavro::util

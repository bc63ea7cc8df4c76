#pragma once
// The single positions of a futures/options account. The gateway lists them at
// "/OBBPOSITS/OBBPOSITS"; each is read as a `Position` (29 keys, by key from an object or by
// position from an array; "PositionInner" in the reader's messages), the wire values of its
// derived amounts as its sources.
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
#include <vector>

#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

// The wire values a position's derived amounts come from; empty once the position is read.
struct PositionSources {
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
  bool operator==(const PositionSources&) const = default;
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
  PositionSources sources{};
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

// Works out the derived amounts of a freshly read record and drops its sources; cannot fail.
void finish(Position& position);

// The positions at "/OBBPOSITS/OBBPOSITS" in reply order: EmptyTargetResponseError when nothing is
// there, OtherError with the reader's message for a value there that is not a list or for the
// first record that does not read (no partial list).
std::expected<std::vector<Position>, KavroError> single_positions_from_reply(const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

namespace futopt_position_detail {

// The run of values that single positions, hybrid positions and their legs list alike, from the
// symbol to the order type.
template <typename R>
constexpr auto symbol_to_order_type() {
  return FieldList{
      field("symb", "symbol", &R::symbol),
      field("exdt", "expiry_date", &R::expiry_date).read_with(&models::number_to_string),
      field("stpr", "strike_price", &R::strike_price, kOptionalTrailing)
          .read_with(&models::optional_tenths_to_f64),
      field("capu", "call_put", &R::call_put, kOptionalTrailing).read_with(&models::parse_call_put_strict),
      field("losh", "buy_sell", &R::buy_sell),
      field("pric", "price", &R::price, kOptional).read_with(&models::optional_number_to_f64),
      field("lots", "orig_lots", &R::orig_lots),
      field("polt", "tradable_lot", &R::tradable_lot),
      field("ortr", "order_type", &R::order_type, kOptionalTrailing),
  };
}

}  // namespace futopt_position_detail

// The shown values in the order the gateway lists them, the sources of the derived amounts after
// them, then the derived amounts.
template <>
inline constexpr auto kRecord<models::futopt::Position> =
    RecordInfo{"Position", OptionalStyle::Bare, RepeatedKeys::Refuse, "PositionInner"};
template <>
inline constexpr auto kFields<models::futopt::Position> = [] {
  using models::optional_number_to_f64;
  return concat_fields(
      FieldList{
          field("date", "date", &models::futopt::Position::date),
          field("comp", "branch_no", &models::futopt::Position::branch_no)
              .read_with(&models::number_to_string),
          field("sett", "account", &models::futopt::Position::account).read_with(&models::number_to_string),
          field("coli", "position_kind", &models::futopt::Position::position_kind),
          field("comm", "order_no", &models::futopt::Position::order_no),
      },
      futopt_position_detail::symbol_to_order_type<models::futopt::Position>(),
      FieldList{
          field("curr500", "currency", &models::futopt::Position::currency, kOptional),
          input("jocd360", &models::futopt::Position::sources, &models::futopt::PositionSources::jocd360),
          input("jodo360", &models::futopt::Position::sources, &models::futopt::PositionSources::jodo360)
              .read_with(&optional_number_to_f64),
          input("joco360", &models::futopt::Position::sources, &models::futopt::PositionSources::joco360)
              .read_with(&optional_number_to_f64),
          input("jodo500", &models::futopt::Position::sources, &models::futopt::PositionSources::jodo500)
              .read_with(&optional_number_to_f64),
          input("joco500", &models::futopt::Position::sources, &models::futopt::PositionSources::joco500)
              .read_with(&optional_number_to_f64),
          input("jocr500", &models::futopt::Position::sources, &models::futopt::PositionSources::jocr500)
              .read_with(&optional_number_to_f64),
          input("jodr500", &models::futopt::Position::sources, &models::futopt::PositionSources::jodr500)
              .read_with(&optional_number_to_f64),
          input("jocv500", &models::futopt::Position::sources, &models::futopt::PositionSources::jocv500)
              .read_with(&optional_number_to_f64),
          input("jodv500", &models::futopt::Position::sources, &models::futopt::PositionSources::jodv500)
              .read_with(&optional_number_to_f64),
          input("jodo1060", &models::futopt::Position::sources, &models::futopt::PositionSources::jodo1060)
              .read_with(&optional_number_to_f64),
          input("joco1060", &models::futopt::Position::sources, &models::futopt::PositionSources::joco1060)
              .read_with(&optional_number_to_f64),
          input("jocd1060", &models::futopt::Position::sources, &models::futopt::PositionSources::jocd1060),
          input("jodo70", &models::futopt::Position::sources, &models::futopt::PositionSources::jodo70)
              .read_with(&optional_number_to_f64),
          input("joco70", &models::futopt::Position::sources, &models::futopt::PositionSources::joco70)
              .read_with(&optional_number_to_f64),
          attr("profit_or_loss", &models::futopt::Position::profit_or_loss),
          attr("market_price", &models::futopt::Position::market_price),
          attr("initial_margin", &models::futopt::Position::initial_margin),
          attr("maintenance_margin", &models::futopt::Position::maintenance_margin),
          attr("clearing_margin", &models::futopt::Position::clearing_margin),
          attr("premium", &models::futopt::Position::premium),
      });
}();

}  // namespace kavro::util

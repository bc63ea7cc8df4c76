#pragma once
// The positions of a futures/options account with its spreads. The gateway lists them at
// "/OBBPOSITS/OBBPOSITS"; each is a `HybridPositionInner` (32 keys) that may carry its spread legs,
// records of the same shape, as an array under its own key "OBBPOSIT". A record becomes a
// `HybridPosition`, a leg a `SpreadPosition` (the same fields without `is_spread` and `spreads`).
//
// Derived amounts as for the single positions (kavro/models/futopt/position.h), with the first
// profit pair jodo1360/joco1360; the initial margin is `joco` itself, not a difference, and a
// record is a spread exactly when its `lino` is 20.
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

// The wire record of a hybrid position or of one of its legs (named like the single shape in the
// reader's messages).
struct HybridPositionInner {
  std::string date;
  std::string comp;
  std::string sett;
  std::int32_t lino = 0;
  std::int32_t coli = 0;
  std::string symb;
  std::string exdt;
  std::optional<double> stpr;  // already divided by 10
  std::optional<CallPut> capu;
  BSAction losh = BSAction::UnDefined;
  std::optional<double> pric;
  std::int64_t lots = 0;
  std::int64_t polt = 0;
  std::optional<FutOptOrderType> ortr;
  std::optional<std::string> curr;
  std::optional<double> joco;
  std::optional<std::string> jocd360;
  std::optional<double> jocr500;
  std::optional<double> jodr500;
  std::optional<double> jocv500;
  std::optional<double> jodv500;
  std::optional<double> joci500;
  std::optional<double> jodi500;
  std::optional<double> jodo1060;
  std::optional<double> joco1060;
  std::optional<double> jodo1070;
  std::optional<double> joco1070;
  std::optional<std::string> jocd1060;
  std::optional<double> jodo1360;
  std::optional<double> joco1360;
  std::optional<double> jodo70;
  std::optional<double> joco70;
};

// Python: read-only attributes, no constructor, no text form of its own: it shows only inside
// the text of its HybridPosition.
struct SpreadPosition {
  std::string date;
  std::string branch_no;
  std::string account;
  std::int32_t position_kind = 0;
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
  std::string market_price;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double clearing_margin = 0;
  double initial_margin_all_single = 0;
  double opt_value = 0;
  double opt_long_value = 0;
  double opt_short_value = 0;
  double profit_or_loss = 0;
  double premium = 0;
  bool operator==(const SpreadPosition&) const = default;
};

// Python: read-only attributes (`spreads` a new list of new objects on every read), no
// constructor; repr and str give the multi-line text form, the legs nested in it.
struct HybridPosition {
  std::string date;
  std::string branch_no;
  std::string account;
  bool is_spread = false;
  std::int32_t position_kind = 0;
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
  std::string market_price;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double clearing_margin = 0;
  double initial_margin_all_single = 0;
  double opt_value = 0;
  double opt_long_value = 0;
  double opt_short_value = 0;
  double profit_or_loss = 0;
  double premium = 0;
  std::optional<std::vector<SpreadPosition>> spreads;  // none: the record had no "OBBPOSIT"
  bool operator==(const HybridPosition&) const = default;
};

// The derived amounts of one record; cannot fail. The hybrid position's `spreads` is none.
HybridPosition convert_hybrid_position(HybridPositionInner inner);
SpreadPosition convert_spread_position(HybridPositionInner inner);

// One element of the list with its legs. The legs are read first: the first leg that does not
// read fails the element, however complete the element is; so does an "OBBPOSIT" that is not an
// array.
std::expected<HybridPosition, util::JsonError> hybrid_position_from_element(const util::Json& element);

// The positions at "/OBBPOSITS/OBBPOSITS" in reply order: EmptyTargetResponseError when nothing is
// there, OtherError with the reader's message for a value there that is not a list or for the
// first element that does not read (no partial list).
std::expected<std::vector<HybridPosition>, KavroError> hybrid_positions_from_reply(const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::futopt::HybridPositionInner> =
    RecordInfo{"PositionInner", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::futopt::HybridPositionInner> = [] {
  using P = models::futopt::HybridPositionInner;
  using models::optional_number_to_f64;
  return std::tuple{
      field("date", "date", &P::date),
      field("comp", "comp", &P::comp).read_with(&models::number_to_string),
      field("sett", "sett", &P::sett).read_with(&models::number_to_string),
      field("lino", "lino", &P::lino),
      field("coli", "coli", &P::coli),
      field("symb", "symb", &P::symb),
      field("exdt", "exdt", &P::exdt).read_with(&models::number_to_string),
      field("stpr", "stpr", &P::stpr, kOptionalTrailing).read_with(&models::optional_tenths_to_f64),
      field("capu", "capu", &P::capu, kOptionalTrailing).read_with(&models::parse_call_put_strict),
      field("losh", "losh", &P::losh),
      field("pric", "pric", &P::pric, kOptional).read_with(&optional_number_to_f64),
      field("lots", "lots", &P::lots),
      field("polt", "polt", &P::polt),
      field("ortr", "ortr", &P::ortr, kOptionalTrailing),
      field("curr", "curr", &P::curr, kOptional),
      field("joco", "joco", &P::joco, kOptional).read_with(&optional_number_to_f64),
      field("jocd360", "jocd360", &P::jocd360, kOptional),
      field("jocr500", "jocr500", &P::jocr500, kOptional).read_with(&optional_number_to_f64),
      field("jodr500", "jodr500", &P::jodr500, kOptional).read_with(&optional_number_to_f64),
      field("jocv500", "jocv500", &P::jocv500, kOptional).read_with(&optional_number_to_f64),
      field("jodv500", "jodv500", &P::jodv500, kOptional).read_with(&optional_number_to_f64),
      field("joci500", "joci500", &P::joci500, kOptional).read_with(&optional_number_to_f64),
      field("jodi500", "jodi500", &P::jodi500, kOptional).read_with(&optional_number_to_f64),
      field("jodo1060", "jodo1060", &P::jodo1060, kOptional).read_with(&optional_number_to_f64),
      field("joco1060", "joco1060", &P::joco1060, kOptional).read_with(&optional_number_to_f64),
      field("jodo1070", "jodo1070", &P::jodo1070, kOptional).read_with(&optional_number_to_f64),
      field("joco1070", "joco1070", &P::joco1070, kOptional).read_with(&optional_number_to_f64),
      field("jocd1060", "jocd1060", &P::jocd1060, kOptional),
      field("jodo1360", "jodo1360", &P::jodo1360, kOptional).read_with(&optional_number_to_f64),
      field("joco1360", "joco1360", &P::joco1360, kOptional).read_with(&optional_number_to_f64),
      field("jodo70", "jodo70", &P::jodo70, kOptional).read_with(&optional_number_to_f64),
      field("joco70", "joco70", &P::joco70, kOptional).read_with(&optional_number_to_f64),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::SpreadPosition> =
    RecordInfo{"SpreadPosition", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::futopt::SpreadPosition> = [] {
  using P = models::futopt::SpreadPosition;
  return std::tuple{
      attr("date", &P::date),
      attr("branch_no", &P::branch_no),
      attr("account", &P::account),
      attr("position_kind", &P::position_kind),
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
      attr("market_price", &P::market_price),
      attr("initial_margin", &P::initial_margin),
      attr("maintenance_margin", &P::maintenance_margin),
      attr("clearing_margin", &P::clearing_margin),
      attr("initial_margin_all_single", &P::initial_margin_all_single),
      attr("opt_value", &P::opt_value),
      attr("opt_long_value", &P::opt_long_value),
      attr("opt_short_value", &P::opt_short_value),
      attr("profit_or_loss", &P::profit_or_loss),
      attr("premium", &P::premium),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::HybridPosition> =
    RecordInfo{"HybridPosition", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<models::futopt::HybridPosition> = [] {
  using P = models::futopt::HybridPosition;
  return std::tuple{
      attr("date", &P::date),
      attr("branch_no", &P::branch_no),
      attr("account", &P::account),
      attr("is_spread", &P::is_spread),
      attr("position_kind", &P::position_kind),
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
      attr("market_price", &P::market_price),
      attr("initial_margin", &P::initial_margin),
      attr("maintenance_margin", &P::maintenance_margin),
      attr("clearing_margin", &P::clearing_margin),
      attr("initial_margin_all_single", &P::initial_margin_all_single),
      attr("opt_value", &P::opt_value),
      attr("opt_long_value", &P::opt_long_value),
      attr("opt_short_value", &P::opt_short_value),
      attr("profit_or_loss", &P::profit_or_loss),
      attr("premium", &P::premium),
      attr("spreads", &P::spreads),
  };
}();

}  // namespace kavro::util

#pragma once
// The positions of a futures/options account with its spreads. The gateway lists them at
// "/OBBPOSITS/OBBPOSITS"; each is a record of 32 keys ("PositionInner" in the reader's messages)
// that may carry its spread legs, records of the same shape, as an array under its own key
// "OBBPOSIT". A record is read as a `HybridPosition`, a leg as a `SpreadPosition` (the same fields
// without `is_spread` and `spreads`), the wire values of their derived amounts as their sources.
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
#include <vector>

#include "kavro/models/enum_codec.h"
#include "kavro/models/futopt/position.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

// The wire values the derived amounts of a hybrid position or of one of its legs come from;
// empty once the record is read.
struct HybridPositionSources {
  std::int32_t lino = 0;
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
  bool operator==(const HybridPositionSources&) const = default;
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
  HybridPositionSources sources{};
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
  HybridPositionSources sources{};
  bool operator==(const HybridPosition&) const = default;
};

// Work out the derived amounts of a freshly read record and drop its sources; cannot fail. The
// legs of a hybrid position are not its table's: they are read on their own.
void finish(HybridPosition& position);
void finish(SpreadPosition& position);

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

namespace futopt_position_detail {

// The fields HybridPosition and SpreadPosition share: the hybrid position shows `is_spread` after
// the leading ones and `spreads` after all. The shown values are in the order the gateway lists
// them, the sources in their places among them, the derived amounts last.
template <typename R>
constexpr auto leading_fields() {
  return FieldList{
      field("date", "date", &R::date),
      field("comp", "branch_no", &R::branch_no).read_with(&models::number_to_string),
      field("sett", "account", &R::account).read_with(&models::number_to_string),
      input("lino", &R::sources, &models::futopt::HybridPositionSources::lino, kRequired),
  };
}

template <typename R>
constexpr auto sources_and_amounts() {
  using models::optional_number_to_f64;
  return FieldList{
      input("joco", &R::sources, &models::futopt::HybridPositionSources::joco)
          .read_with(&optional_number_to_f64),
      input("jocd360", &R::sources, &models::futopt::HybridPositionSources::jocd360),
      input("jocr500", &R::sources, &models::futopt::HybridPositionSources::jocr500)
          .read_with(&optional_number_to_f64),
      input("jodr500", &R::sources, &models::futopt::HybridPositionSources::jodr500)
          .read_with(&optional_number_to_f64),
      input("jocv500", &R::sources, &models::futopt::HybridPositionSources::jocv500)
          .read_with(&optional_number_to_f64),
      input("jodv500", &R::sources, &models::futopt::HybridPositionSources::jodv500)
          .read_with(&optional_number_to_f64),
      input("joci500", &R::sources, &models::futopt::HybridPositionSources::joci500)
          .read_with(&optional_number_to_f64),
      input("jodi500", &R::sources, &models::futopt::HybridPositionSources::jodi500)
          .read_with(&optional_number_to_f64),
      input("jodo1060", &R::sources, &models::futopt::HybridPositionSources::jodo1060)
          .read_with(&optional_number_to_f64),
      input("joco1060", &R::sources, &models::futopt::HybridPositionSources::joco1060)
          .read_with(&optional_number_to_f64),
      input("jodo1070", &R::sources, &models::futopt::HybridPositionSources::jodo1070)
          .read_with(&optional_number_to_f64),
      input("joco1070", &R::sources, &models::futopt::HybridPositionSources::joco1070)
          .read_with(&optional_number_to_f64),
      input("jocd1060", &R::sources, &models::futopt::HybridPositionSources::jocd1060),
      input("jodo1360", &R::sources, &models::futopt::HybridPositionSources::jodo1360)
          .read_with(&optional_number_to_f64),
      input("joco1360", &R::sources, &models::futopt::HybridPositionSources::joco1360)
          .read_with(&optional_number_to_f64),
      input("jodo70", &R::sources, &models::futopt::HybridPositionSources::jodo70)
          .read_with(&optional_number_to_f64),
      input("joco70", &R::sources, &models::futopt::HybridPositionSources::joco70)
          .read_with(&optional_number_to_f64),
      attr("market_price", &R::market_price),
      attr("initial_margin", &R::initial_margin),
      attr("maintenance_margin", &R::maintenance_margin),
      attr("clearing_margin", &R::clearing_margin),
      attr("initial_margin_all_single", &R::initial_margin_all_single),
      attr("opt_value", &R::opt_value),
      attr("opt_long_value", &R::opt_long_value),
      attr("opt_short_value", &R::opt_short_value),
      attr("profit_or_loss", &R::profit_or_loss),
      attr("premium", &R::premium),
  };
}

template <typename R>
constexpr auto trailing_fields() {
  return concat_fields(
      FieldList{field("coli", "position_kind", &R::position_kind)}, symbol_to_order_type<R>(),
      FieldList{field("curr", "currency", &R::currency, kOptional)}, sources_and_amounts<R>());
}

}  // namespace futopt_position_detail

template <>
inline constexpr auto kRecord<models::futopt::SpreadPosition> =
    RecordInfo{"SpreadPosition", OptionalStyle::Bare, RepeatedKeys::Refuse, "PositionInner"};
template <>
inline constexpr auto kFields<models::futopt::SpreadPosition> =
    concat_fields(futopt_position_detail::leading_fields<models::futopt::SpreadPosition>(),
                  futopt_position_detail::trailing_fields<models::futopt::SpreadPosition>());

template <>
inline constexpr auto kRecord<models::futopt::HybridPosition> =
    RecordInfo{"HybridPosition", OptionalStyle::Bare, RepeatedKeys::Refuse, "PositionInner"};
template <>
inline constexpr auto kFields<models::futopt::HybridPosition> =
    concat_fields(futopt_position_detail::leading_fields<models::futopt::HybridPosition>(),
                  FieldList{attr("is_spread", &models::futopt::HybridPosition::is_spread)},
                  futopt_position_detail::trailing_fields<models::futopt::HybridPosition>(),
                  FieldList{attr("spreads", &models::futopt::HybridPosition::spreads)});

}  // namespace kavro::util

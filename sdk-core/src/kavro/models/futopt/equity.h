#pragma once
// The margin equity of a futures/options account, one row per currency. The gateway sends the
// account's ledger items as pairs of debit ("db..") and credit ("cr..") amounts under short keys
// (`EquityInner`); the model `Equity` names the balances and margins derived from them.
//
// Sign conventions differ per item: balances, equity, gains and losses and the available margin
// are debit minus credit; the initial, maintenance and clearing margins, the trading fee and the
// trading tax are credit minus debit. An amount the gateway leaves out (or sends as null) counts
// as 0. Nothing is scaled.
//
// Pure values and functions; callable from any thread.

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/error.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::futopt {

// The wire record: four texts and 38 amounts. As an array it holds all 42 values in this order.
struct EquityInner {
  std::string date;
  std::string comp;
  std::string sett;
  std::string curr;
  std::optional<double> dbor0;
  std::optional<double> cror0;
  std::optional<double> dbor1;
  std::optional<double> cror1;
  std::optional<double> dbor10;
  std::optional<double> cror10;
  std::optional<double> dbor14;
  std::optional<double> cror14;
  std::optional<double> dbor20;
  std::optional<double> cror20;
  std::optional<double> dbor60;
  std::optional<double> cror60;
  std::optional<double> dbor70;
  std::optional<double> cror70;
  std::optional<double> dbor90;
  std::optional<double> cror90;
  std::optional<double> dbor360;
  std::optional<double> cror360;
  std::optional<double> dbor500;
  std::optional<double> cror500;
  std::optional<double> dbpr500;
  std::optional<double> crpr500;
  std::optional<double> dbvl500;
  std::optional<double> crvl500;
  std::optional<double> dbif500;
  std::optional<double> crif500;
  std::optional<double> dbor900;
  std::optional<double> cror900;
  std::optional<double> dbor1000;
  std::optional<double> cror1000;
  std::optional<double> dbvl1006;
  std::optional<double> cror1006;
  std::optional<double> dbor1060;
  std::optional<double> cror1060;
  std::optional<double> dbor1070;
  std::optional<double> cror1070;
  std::optional<double> dbor60001;
  std::optional<double> cror60001;
};

// Python: read-only attributes, no constructor; str gives compact JSON, repr "Equity(" with
// indented JSON and ")" (both with the fields in this order).
struct Equity {
  std::string date;
  std::string branch_no;
  std::string account;
  std::string currency;
  double yesterday_balance = 0;
  double today_balance = 0;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double clearing_margin = 0;
  double today_equity = 0;
  double today_deposit = 0;
  double today_withdrawal = 0;
  double today_trading_fee = 0;
  double today_trading_tax = 0;
  double receivable_premium = 0;
  double payable_premium = 0;
  double excess_margin = 0;
  double available_margin = 0;
  double disgorgement = 0;
  double opt_pnl = 0;
  double opt_value = 0;
  double opt_long_value = 0;
  double opt_short_value = 0;
  double fut_realized_pnl = 0;
  double fut_unrealized_pnl = 0;
  double buy_lot = 0;
  double sell_lot = 0;
  bool operator==(const Equity&) const = default;
};

// The derived amounts of one row; cannot fail.
Equity equity_from_inner(EquityInner inner);

// The rows at "/CAFMAFUNS/CAFMAFUNS" in reply order: EmptyTargetResponseError when nothing is
// there, OtherError with the reader's message for a value there that is not a list or for the
// first row that does not read (no partial list).
std::expected<std::vector<Equity>, KavroError> equities_from_reply(const util::Json& reply);

// The JSON texts of a row: member names are the field names, in field order; amounts in the
// shortest form that reads back (whole ones with ".0", an exponent from 1e16 up and below 1e-5),
// null when not finite. Compact has no white space; indented puts each member on its own line,
// two spaces deep.
std::string equity_compact_json(const Equity& equity);
std::string equity_indented_json(const Equity& equity);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::futopt::EquityInner> =
    RecordInfo{"EquityInner", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::futopt::EquityInner> = [] {
  using E = models::futopt::EquityInner;
  return std::tuple{
      field("date", "date", &E::date),
      field("comp", "comp", &E::comp).read_with(&models::number_to_string),
      field("sett", "sett", &E::sett).read_with(&models::number_to_string),
      field("curr", "curr", &E::curr),
      field("dbor0", "dbor0", &E::dbor0, kOptional).read_with(&models::optional_number_to_f64),
      field("cror0", "cror0", &E::cror0, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor1", "dbor1", &E::dbor1, kOptional).read_with(&models::optional_number_to_f64),
      field("cror1", "cror1", &E::cror1, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor10", "dbor10", &E::dbor10, kOptional).read_with(&models::optional_number_to_f64),
      field("cror10", "cror10", &E::cror10, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor14", "dbor14", &E::dbor14, kOptional).read_with(&models::optional_number_to_f64),
      field("cror14", "cror14", &E::cror14, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor20", "dbor20", &E::dbor20, kOptional).read_with(&models::optional_number_to_f64),
      field("cror20", "cror20", &E::cror20, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor60", "dbor60", &E::dbor60, kOptional).read_with(&models::optional_number_to_f64),
      field("cror60", "cror60", &E::cror60, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor70", "dbor70", &E::dbor70, kOptional).read_with(&models::optional_number_to_f64),
      field("cror70", "cror70", &E::cror70, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor90", "dbor90", &E::dbor90, kOptional).read_with(&models::optional_number_to_f64),
      field("cror90", "cror90", &E::cror90, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor360", "dbor360", &E::dbor360, kOptional).read_with(&models::optional_number_to_f64),
      field("cror360", "cror360", &E::cror360, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor500", "dbor500", &E::dbor500, kOptional).read_with(&models::optional_number_to_f64),
      field("cror500", "cror500", &E::cror500, kOptional).read_with(&models::optional_number_to_f64),
      field("dbpr500", "dbpr500", &E::dbpr500, kOptional).read_with(&models::optional_number_to_f64),
      field("crpr500", "crpr500", &E::crpr500, kOptional).read_with(&models::optional_number_to_f64),
      field("dbvl500", "dbvl500", &E::dbvl500, kOptional).read_with(&models::optional_number_to_f64),
      field("crvl500", "crvl500", &E::crvl500, kOptional).read_with(&models::optional_number_to_f64),
      field("dbif500", "dbif500", &E::dbif500, kOptional).read_with(&models::optional_number_to_f64),
      field("crif500", "crif500", &E::crif500, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor900", "dbor900", &E::dbor900, kOptional).read_with(&models::optional_number_to_f64),
      field("cror900", "cror900", &E::cror900, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor1000", "dbor1000", &E::dbor1000, kOptional).read_with(&models::optional_number_to_f64),
      field("cror1000", "cror1000", &E::cror1000, kOptional).read_with(&models::optional_number_to_f64),
      field("dbvl1006", "dbvl1006", &E::dbvl1006, kOptional).read_with(&models::optional_number_to_f64),
      field("cror1006", "cror1006", &E::cror1006, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor1060", "dbor1060", &E::dbor1060, kOptional).read_with(&models::optional_number_to_f64),
      field("cror1060", "cror1060", &E::cror1060, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor1070", "dbor1070", &E::dbor1070, kOptional).read_with(&models::optional_number_to_f64),
      field("cror1070", "cror1070", &E::cror1070, kOptional).read_with(&models::optional_number_to_f64),
      field("dbor60001", "dbor60001", &E::dbor60001, kOptional).read_with(&models::optional_number_to_f64),
      field("cror60001", "cror60001", &E::cror60001, kOptional).read_with(&models::optional_number_to_f64),
  };
}();

template <>
inline constexpr auto kRecord<models::futopt::Equity> = RecordInfo{"Equity"};
template <>
inline constexpr auto kFields<models::futopt::Equity> = std::tuple{
    attr("date", &models::futopt::Equity::date),
    attr("branch_no", &models::futopt::Equity::branch_no),
    attr("account", &models::futopt::Equity::account),
    attr("currency", &models::futopt::Equity::currency),
    attr("yesterday_balance", &models::futopt::Equity::yesterday_balance),
    attr("today_balance", &models::futopt::Equity::today_balance),
    attr("initial_margin", &models::futopt::Equity::initial_margin),
    attr("maintenance_margin", &models::futopt::Equity::maintenance_margin),
    attr("clearing_margin", &models::futopt::Equity::clearing_margin),
    attr("today_equity", &models::futopt::Equity::today_equity),
    attr("today_deposit", &models::futopt::Equity::today_deposit),
    attr("today_withdrawal", &models::futopt::Equity::today_withdrawal),
    attr("today_trading_fee", &models::futopt::Equity::today_trading_fee),
    attr("today_trading_tax", &models::futopt::Equity::today_trading_tax),
    attr("receivable_premium", &models::futopt::Equity::receivable_premium),
    attr("payable_premium", &models::futopt::Equity::payable_premium),
    attr("excess_margin", &models::futopt::Equity::excess_margin),
    attr("available_margin", &models::futopt::Equity::available_margin),
    attr("disgorgement", &models::futopt::Equity::disgorgement),
    attr("opt_pnl", &models::futopt::Equity::opt_pnl),
    attr("opt_value", &models::futopt::Equity::opt_value),
    attr("opt_long_value", &models::futopt::Equity::opt_long_value),
    attr("opt_short_value", &models::futopt::Equity::opt_short_value),
    attr("fut_realized_pnl", &models::futopt::Equity::fut_realized_pnl),
    attr("fut_unrealized_pnl", &models::futopt::Equity::fut_unrealized_pnl),
    attr("buy_lot", &models::futopt::Equity::buy_lot),
    attr("sell_lot", &models::futopt::Equity::sell_lot),
};

}  // namespace kavro::util

#pragma once
// The margin equity of a futures/options account, one row per currency. The gateway sends the
// account's ledger items as pairs of debit ("db..") and credit ("cr..") amounts under short keys;
// a row is read as an `Equity` ("EquityInner" in the reader's messages), those amounts as its
// sources, and names the balances and margins derived from them.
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
#include <vector>

#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

// The 38 ledger amounts of a row; empty once the row is read.
struct EquitySources {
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
  bool operator==(const EquitySources&) const = default;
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
  EquitySources sources{};
  bool operator==(const Equity&) const = default;
};

// Works out the derived amounts of a freshly read row and drops its sources; cannot fail.
void finish(Equity& equity);

// The rows at "/CAFMAFUNS/CAFMAFUNS" in reply order: EmptyTargetResponseError when nothing is
// there, OtherError with the reader's message for a value there that is not a list or for the
// first row that does not read (no partial list).
std::expected<std::vector<Equity>, KavroError> equities_from_reply(const util::Json& reply);

// The JSON texts of a row: member names are the shown fields' names, in field order; amounts in the
// shortest form that reads back (whole ones with ".0", an exponent from 1e16 up and below 1e-5),
// null when not finite. Compact has no white space; indented puts each member on its own line,
// two spaces deep.
std::string equity_compact_json(const Equity& equity);
std::string equity_indented_json(const Equity& equity);

}  // namespace kavro::models::futopt

namespace kavro::util {

// As an array a row holds its four texts and its 38 amounts, all 42 values in this order.
template <>
inline constexpr auto kRecord<models::futopt::Equity> =
    RecordInfo{"Equity", OptionalStyle::Wrapped, RepeatedKeys::Refuse, "EquityInner"};
template <>
inline constexpr auto kFields<models::futopt::Equity> = [] {
  using E = models::futopt::Equity;
  using S = models::futopt::EquitySources;
  return FieldList{
      field("date", "date", &E::date),
      field("comp", "branch_no", &E::branch_no).read_with(&models::number_to_string),
      field("sett", "account", &E::account).read_with(&models::number_to_string),
      field("curr", "currency", &E::currency),
      input("dbor0", &E::sources, &S::dbor0).read_with(&models::optional_number_to_f64),
      input("cror0", &E::sources, &S::cror0).read_with(&models::optional_number_to_f64),
      input("dbor1", &E::sources, &S::dbor1).read_with(&models::optional_number_to_f64),
      input("cror1", &E::sources, &S::cror1).read_with(&models::optional_number_to_f64),
      input("dbor10", &E::sources, &S::dbor10).read_with(&models::optional_number_to_f64),
      input("cror10", &E::sources, &S::cror10).read_with(&models::optional_number_to_f64),
      input("dbor14", &E::sources, &S::dbor14).read_with(&models::optional_number_to_f64),
      input("cror14", &E::sources, &S::cror14).read_with(&models::optional_number_to_f64),
      input("dbor20", &E::sources, &S::dbor20).read_with(&models::optional_number_to_f64),
      input("cror20", &E::sources, &S::cror20).read_with(&models::optional_number_to_f64),
      input("dbor60", &E::sources, &S::dbor60).read_with(&models::optional_number_to_f64),
      input("cror60", &E::sources, &S::cror60).read_with(&models::optional_number_to_f64),
      input("dbor70", &E::sources, &S::dbor70).read_with(&models::optional_number_to_f64),
      input("cror70", &E::sources, &S::cror70).read_with(&models::optional_number_to_f64),
      input("dbor90", &E::sources, &S::dbor90).read_with(&models::optional_number_to_f64),
      input("cror90", &E::sources, &S::cror90).read_with(&models::optional_number_to_f64),
      input("dbor360", &E::sources, &S::dbor360).read_with(&models::optional_number_to_f64),
      input("cror360", &E::sources, &S::cror360).read_with(&models::optional_number_to_f64),
      input("dbor500", &E::sources, &S::dbor500).read_with(&models::optional_number_to_f64),
      input("cror500", &E::sources, &S::cror500).read_with(&models::optional_number_to_f64),
      input("dbpr500", &E::sources, &S::dbpr500).read_with(&models::optional_number_to_f64),
      input("crpr500", &E::sources, &S::crpr500).read_with(&models::optional_number_to_f64),
      input("dbvl500", &E::sources, &S::dbvl500).read_with(&models::optional_number_to_f64),
      input("crvl500", &E::sources, &S::crvl500).read_with(&models::optional_number_to_f64),
      input("dbif500", &E::sources, &S::dbif500).read_with(&models::optional_number_to_f64),
      input("crif500", &E::sources, &S::crif500).read_with(&models::optional_number_to_f64),
      input("dbor900", &E::sources, &S::dbor900).read_with(&models::optional_number_to_f64),
      input("cror900", &E::sources, &S::cror900).read_with(&models::optional_number_to_f64),
      input("dbor1000", &E::sources, &S::dbor1000).read_with(&models::optional_number_to_f64),
      input("cror1000", &E::sources, &S::cror1000).read_with(&models::optional_number_to_f64),
      input("dbvl1006", &E::sources, &S::dbvl1006).read_with(&models::optional_number_to_f64),
      input("cror1006", &E::sources, &S::cror1006).read_with(&models::optional_number_to_f64),
      input("dbor1060", &E::sources, &S::dbor1060).read_with(&models::optional_number_to_f64),
      input("cror1060", &E::sources, &S::cror1060).read_with(&models::optional_number_to_f64),
      input("dbor1070", &E::sources, &S::dbor1070).read_with(&models::optional_number_to_f64),
      input("cror1070", &E::sources, &S::cror1070).read_with(&models::optional_number_to_f64),
      input("dbor60001", &E::sources, &S::dbor60001).read_with(&models::optional_number_to_f64),
      input("cror60001", &E::sources, &S::cror60001).read_with(&models::optional_number_to_f64),
      attr("yesterday_balance", &E::yesterday_balance),
      attr("today_balance", &E::today_balance),
      attr("initial_margin", &E::initial_margin),
      attr("maintenance_margin", &E::maintenance_margin),
      attr("clearing_margin", &E::clearing_margin),
      attr("today_equity", &E::today_equity),
      attr("today_deposit", &E::today_deposit),
      attr("today_withdrawal", &E::today_withdrawal),
      attr("today_trading_fee", &E::today_trading_fee),
      attr("today_trading_tax", &E::today_trading_tax),
      attr("receivable_premium", &E::receivable_premium),
      attr("payable_premium", &E::payable_premium),
      attr("excess_margin", &E::excess_margin),
      attr("available_margin", &E::available_margin),
      attr("disgorgement", &E::disgorgement),
      attr("opt_pnl", &E::opt_pnl),
      attr("opt_value", &E::opt_value),
      attr("opt_long_value", &E::opt_long_value),
      attr("opt_short_value", &E::opt_short_value),
      attr("fut_realized_pnl", &E::fut_realized_pnl),
      attr("fut_unrealized_pnl", &E::fut_unrealized_pnl),
      attr("buy_lot", &E::buy_lot),
      attr("sell_lot", &E::sell_lot),
  };
}();

}  // namespace kavro::util

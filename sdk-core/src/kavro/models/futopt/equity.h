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
inline constexpr auto kFields<models::futopt::Equity> = FieldList{
    field("date", "date", &models::futopt::Equity::date),
    field("comp", "branch_no", &models::futopt::Equity::branch_no).read_with(&models::number_to_string),
    field("sett", "account", &models::futopt::Equity::account).read_with(&models::number_to_string),
    field("curr", "currency", &models::futopt::Equity::currency),
    input("dbor0", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor0)
        .read_with(&models::optional_number_to_f64),
    input("cror0", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror0)
        .read_with(&models::optional_number_to_f64),
    input("dbor1", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor1)
        .read_with(&models::optional_number_to_f64),
    input("cror1", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror1)
        .read_with(&models::optional_number_to_f64),
    input("dbor10", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor10)
        .read_with(&models::optional_number_to_f64),
    input("cror10", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror10)
        .read_with(&models::optional_number_to_f64),
    input("dbor14", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor14)
        .read_with(&models::optional_number_to_f64),
    input("cror14", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror14)
        .read_with(&models::optional_number_to_f64),
    input("dbor20", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor20)
        .read_with(&models::optional_number_to_f64),
    input("cror20", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror20)
        .read_with(&models::optional_number_to_f64),
    input("dbor60", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor60)
        .read_with(&models::optional_number_to_f64),
    input("cror60", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror60)
        .read_with(&models::optional_number_to_f64),
    input("dbor70", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor70)
        .read_with(&models::optional_number_to_f64),
    input("cror70", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror70)
        .read_with(&models::optional_number_to_f64),
    input("dbor90", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor90)
        .read_with(&models::optional_number_to_f64),
    input("cror90", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror90)
        .read_with(&models::optional_number_to_f64),
    input("dbor360", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor360)
        .read_with(&models::optional_number_to_f64),
    input("cror360", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror360)
        .read_with(&models::optional_number_to_f64),
    input("dbor500", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor500)
        .read_with(&models::optional_number_to_f64),
    input("cror500", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror500)
        .read_with(&models::optional_number_to_f64),
    input("dbpr500", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbpr500)
        .read_with(&models::optional_number_to_f64),
    input("crpr500", &models::futopt::Equity::sources, &models::futopt::EquitySources::crpr500)
        .read_with(&models::optional_number_to_f64),
    input("dbvl500", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbvl500)
        .read_with(&models::optional_number_to_f64),
    input("crvl500", &models::futopt::Equity::sources, &models::futopt::EquitySources::crvl500)
        .read_with(&models::optional_number_to_f64),
    input("dbif500", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbif500)
        .read_with(&models::optional_number_to_f64),
    input("crif500", &models::futopt::Equity::sources, &models::futopt::EquitySources::crif500)
        .read_with(&models::optional_number_to_f64),
    input("dbor900", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor900)
        .read_with(&models::optional_number_to_f64),
    input("cror900", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror900)
        .read_with(&models::optional_number_to_f64),
    input("dbor1000", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor1000)
        .read_with(&models::optional_number_to_f64),
    input("cror1000", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror1000)
        .read_with(&models::optional_number_to_f64),
    input("dbvl1006", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbvl1006)
        .read_with(&models::optional_number_to_f64),
    input("cror1006", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror1006)
        .read_with(&models::optional_number_to_f64),
    input("dbor1060", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor1060)
        .read_with(&models::optional_number_to_f64),
    input("cror1060", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror1060)
        .read_with(&models::optional_number_to_f64),
    input("dbor1070", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor1070)
        .read_with(&models::optional_number_to_f64),
    input("cror1070", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror1070)
        .read_with(&models::optional_number_to_f64),
    input("dbor60001", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor60001)
        .read_with(&models::optional_number_to_f64),
    input("cror60001", &models::futopt::Equity::sources, &models::futopt::EquitySources::cror60001)
        .read_with(&models::optional_number_to_f64),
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

/*
 * Derives the balances and margins of a row from its ledger amounts, and writes a row as JSON
 * text. Both JSON forms walk the field table that also drives reading, so its order decides the
 * member order.
 */
#include "kavro/models/futopt/equity.h"

#include <cmath>
#include <type_traits>

#include "kavro/models/reply_path.h"
#include "util/text.h"

namespace kavro::models::futopt {

namespace {

double amount(const std::optional<double>& value) {
  return value.value_or(0.0);
}

void append_json_number(std::string& out, double value) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += util::float_json_text(value);
}

std::string equity_json(const Equity& equity, bool indented) {
  std::string out = indented ? "{\n" : "{";
  bool first = true;
  util::for_each_field<Equity>([&](const auto& field, auto) {
    // The ledger inputs are left out at compile time; finish has emptied them by then anyway.
    if constexpr (!std::remove_cvref_t<decltype(field)>::kInput) {
      // The separator goes before each member but the first, so none trails at the end.
      if (!first) out += indented ? ",\n" : ",";
      first = false;
      if (indented) out += "  ";
      util::append_json_string(out, field.name);
      out += indented ? ": " : ":";
      const auto& value = field.get(equity);
      // Whatever is not a string goes out as a double, so an integer field added to the table
      // would print in floating-point form.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
        util::append_json_string(out, value);
      } else {
        append_json_number(out, value);
      }
    }
  });
  out += indented ? "\n}" : "}";
  return out;
}

}  // namespace

void finish(Equity& equity) {
  // A reference, so the reset at the end clears the row's own sources. A second call would
  // therefore find nothing and set the derived amounts to 0.
  EquitySources& in = equity.sources;
  equity.yesterday_balance = amount(in.dbor0) - amount(in.cror0);
  equity.today_balance = amount(in.dbor90) - amount(in.cror90);
  equity.initial_margin = amount(in.cror500) - amount(in.dbor500);
  equity.maintenance_margin = amount(in.crpr500) - amount(in.dbpr500);
  equity.clearing_margin = amount(in.crvl500) - amount(in.dbvl500);
  equity.today_equity = amount(in.dbor900) - amount(in.cror900);
  equity.today_deposit = amount(in.dbor1);
  equity.today_withdrawal = amount(in.cror1);
  // Two ledger items add up here: credits of 30 and 20 without debits give a fee of 50.
  equity.today_trading_fee =
      (amount(in.cror14) - amount(in.dbor14)) + (amount(in.cror10) - amount(in.dbor10));
  equity.today_trading_tax = amount(in.cror20) - amount(in.dbor20);
  equity.receivable_premium = amount(in.dbor70);
  equity.payable_premium = amount(in.cror70);
  // Needs today_equity and initial_margin from above, so it must stay after them: 1000 and 400
  // give 600.
  equity.excess_margin = equity.today_equity - equity.initial_margin;
  equity.available_margin = amount(in.dbor1000) - amount(in.cror1000);
  equity.disgorgement = amount(in.cror1006);
  equity.opt_pnl = amount(in.dbor1060) - amount(in.cror1060);
  // The net of the two values below: 300 long and 120 short give 180.
  equity.opt_value = amount(in.dbor1070) - amount(in.cror1070);
  equity.opt_long_value = amount(in.dbor1070);
  equity.opt_short_value = amount(in.cror1070);
  equity.fut_realized_pnl = amount(in.dbor60) - amount(in.cror60);
  equity.fut_unrealized_pnl = amount(in.dbor360) - amount(in.cror360);
  // Bought lots come from the credit side and sold lots from the debit side, the reverse of the
  // long and short option values.
  equity.buy_lot = amount(in.cror60001);
  equity.sell_lot = amount(in.dbor60001);
  in = EquitySources{};
}

std::expected<std::vector<Equity>, KavroError> equities_from_reply(const util::Json& reply) {
  return records_at<Equity>(reply, "/CAFMAFUNS/CAFMAFUNS", &read_finished<Equity>);
}

std::string equity_compact_json(const Equity& equity) {
  return equity_json(equity, false);
}
std::string equity_indented_json(const Equity& equity) {
  return equity_json(equity, true);
}

}  // namespace kavro::models::futopt

#include "kavro/models/futopt/equity.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "kavro/models/reply_path.h"
#include "util/text.h"

namespace kavro::models::futopt {

namespace {

double amount(const std::optional<double>& value) {
  return value.value_or(0.0);
}

std::expected<Equity, util::JsonError> read_equity(const util::Json& value) {
  auto inner = util::read_record<EquityInner>(value);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return equity_from_inner(std::move(*inner));
}

void append_json_number(std::string& out, double value) {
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
    if (!first) out += indented ? ",\n" : ",";
    first = false;
    if (indented) out += "  ";
    util::append_json_string(out, field.name);
    out += indented ? ": " : ":";
    const auto& value = field.get(equity);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
      util::append_json_string(out, value);
    } else {
      append_json_number(out, value);
    }
  });
  out += indented ? "\n}" : "}";
  return out;
}

}  // namespace

Equity equity_from_inner(EquityInner in) {
  Equity out;
  out.date = std::move(in.date);
  out.branch_no = std::move(in.comp);
  out.account = std::move(in.sett);
  out.currency = std::move(in.curr);
  out.yesterday_balance = amount(in.dbor0) - amount(in.cror0);
  out.today_balance = amount(in.dbor90) - amount(in.cror90);
  out.initial_margin = amount(in.cror500) - amount(in.dbor500);
  out.maintenance_margin = amount(in.crpr500) - amount(in.dbpr500);
  out.clearing_margin = amount(in.crvl500) - amount(in.dbvl500);
  out.today_equity = amount(in.dbor900) - amount(in.cror900);
  out.today_deposit = amount(in.dbor1);
  out.today_withdrawal = amount(in.cror1);
  out.today_trading_fee = (amount(in.cror14) - amount(in.dbor14)) + (amount(in.cror10) - amount(in.dbor10));
  out.today_trading_tax = amount(in.cror20) - amount(in.dbor20);
  out.receivable_premium = amount(in.dbor70);
  out.payable_premium = amount(in.cror70);
  out.excess_margin = out.today_equity - out.initial_margin;
  out.available_margin = amount(in.dbor1000) - amount(in.cror1000);
  out.disgorgement = amount(in.cror1006);
  out.opt_pnl = amount(in.dbor1060) - amount(in.cror1060);
  out.opt_value = amount(in.dbor1070) - amount(in.cror1070);
  out.opt_long_value = amount(in.dbor1070);
  out.opt_short_value = amount(in.cror1070);
  out.fut_realized_pnl = amount(in.dbor60) - amount(in.cror60);
  out.fut_unrealized_pnl = amount(in.dbor360) - amount(in.cror360);
  out.buy_lot = amount(in.cror60001);
  out.sell_lot = amount(in.dbor60001);
  return out;
}

std::expected<std::vector<Equity>, KavroError> equities_from_reply(const util::Json& reply) {
  return records_at<Equity>(reply, "/CAFMAFUNS/CAFMAFUNS", &read_equity);
}

std::string equity_compact_json(const Equity& equity) {
  return equity_json(equity, false);
}
std::string equity_indented_json(const Equity& equity) {
  return equity_json(equity, true);
}

}  // namespace kavro::models::futopt

#include "kavro/models/futopt/position.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

namespace {

std::expected<Position, util::JsonError> read_position(const util::Json& value) {
  auto inner = util::read_record<PositionInner>(value);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return position_from_inner(std::move(*inner));
}

}  // namespace

double profit_or_loss(const std::optional<double>& first_debit, const std::optional<double>& first_credit,
                      const std::optional<double>& second_debit, const std::optional<double>& second_credit) {
  if (first_debit && first_credit) return *first_debit - *first_credit;
  if (second_debit && second_credit) return *second_debit - *second_credit;
  return 0.0;
}

std::string market_price(const std::optional<std::string>& jocd1060,
                         const std::optional<std::string>& jocd360) {
  if (jocd1060) return *jocd1060;
  if (jocd360) return *jocd360;
  return "0.0";
}

Position position_from_inner(PositionInner in) {
  Position out;
  out.date = std::move(in.date);
  out.branch_no = std::move(in.comp);
  out.account = std::move(in.sett);
  out.position_kind = in.coli;
  out.order_no = std::move(in.comm);
  out.symbol = std::move(in.symb);
  out.expiry_date = std::move(in.exdt);
  out.strike_price = in.stpr;
  out.call_put = in.capu;
  out.buy_sell = in.losh;
  out.price = in.pric;
  out.orig_lots = in.lots;
  out.tradable_lot = in.polt;
  out.order_type = in.ortr;
  out.currency = std::move(in.curr500);
  out.profit_or_loss = profit_or_loss(in.jodo360, in.joco360, in.jodo1060, in.joco1060);
  out.market_price = market_price(in.jocd1060, in.jocd360);
  out.initial_margin = difference(in.joco500, in.jodo500);
  out.maintenance_margin = difference(in.jocr500, in.jodr500);
  out.clearing_margin = difference(in.jocv500, in.jodv500);
  out.premium = difference(in.jodo70, in.joco70);
  return out;
}

std::expected<std::vector<Position>, KavroError> single_positions_from_reply(const util::Json& reply) {
  return records_at<Position>(reply, "/OBBPOSITS/OBBPOSITS", &read_position);
}

}  // namespace kavro::models::futopt

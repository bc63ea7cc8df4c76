#include "kavro/models/futopt/hybrid_position.h"

#include <utility>

#include "kavro/models/futopt/position.h"
#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

namespace {

// HybridPosition and SpreadPosition share every field but is_spread and spreads.
template <typename Out>
Out convert_common(HybridPositionInner& in) {
  Out out;
  out.date = std::move(in.date);
  out.branch_no = std::move(in.comp);
  out.account = std::move(in.sett);
  out.position_kind = in.coli;
  out.symbol = std::move(in.symb);
  out.expiry_date = std::move(in.exdt);
  out.strike_price = in.stpr;
  out.call_put = in.capu;
  out.buy_sell = in.losh;
  out.price = in.pric;
  out.orig_lots = in.lots;
  out.tradable_lot = in.polt;
  out.order_type = in.ortr;
  out.currency = std::move(in.curr);
  out.market_price = market_price(in.jocd1060, in.jocd360);
  out.initial_margin = in.joco.value_or(0.0);
  out.maintenance_margin = difference(in.jocr500, in.jodr500);
  out.clearing_margin = difference(in.jocv500, in.jodv500);
  out.initial_margin_all_single = difference(in.joci500, in.jodi500);
  out.opt_value = difference(in.jodo1070, in.joco1070);
  out.opt_long_value = in.jodo1070.value_or(0.0);
  out.opt_short_value = in.joco1070.value_or(0.0);
  out.profit_or_loss = profit_or_loss(in.jodo1360, in.joco1360, in.jodo1060, in.joco1060);
  out.premium = difference(in.jodo70, in.joco70);
  return out;
}

std::expected<SpreadPosition, util::JsonError> read_leg(const util::Json& value) {
  auto inner = util::read_record<HybridPositionInner>(value);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return convert_spread_position(std::move(*inner));
}

}  // namespace

HybridPosition convert_hybrid_position(HybridPositionInner in) {
  auto out = convert_common<HybridPosition>(in);
  out.is_spread = in.lino == 20;
  return out;
}

SpreadPosition convert_spread_position(HybridPositionInner in) {
  return convert_common<SpreadPosition>(in);
}

std::expected<HybridPosition, util::JsonError> hybrid_position_from_element(const util::Json& element) {
  std::optional<std::vector<SpreadPosition>> legs;
  if (const util::Json* list = json_at(element, "/OBBPOSIT")) {
    if (!list->is_array()) return std::unexpected(util::JsonError::invalid_type(*list, "a sequence"));
    auto read = read_each<SpreadPosition>(*list, &read_leg);
    if (!read) return std::unexpected(std::move(read.error()));
    legs = std::move(*read);
  }
  auto inner = util::read_record<HybridPositionInner>(element);
  if (!inner) return std::unexpected(std::move(inner.error()));
  HybridPosition out = convert_hybrid_position(std::move(*inner));
  out.spreads = std::move(legs);
  return out;
}

std::expected<std::vector<HybridPosition>, KavroError> hybrid_positions_from_reply(const util::Json& reply) {
  return records_at<HybridPosition>(reply, "/OBBPOSITS/OBBPOSITS", &hybrid_position_from_element);
}

}  // namespace kavro::models::futopt

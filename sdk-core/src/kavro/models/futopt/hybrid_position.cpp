/*
 * Turns the position list of a reply into records whose amounts are already worked out. Each
 * element has its legs read first, then its own fields, and the two are joined at the end.
 * Positions and legs share one template for the amounts, which consumes the wire values held in
 * `sources`.
 */
#include "kavro/models/futopt/hybrid_position.h"

#include <utility>

#include "kavro/models/futopt/position.h"
#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

namespace {

// HybridPosition and SpreadPosition share every derived amount.
template <typename P>
void finish_common(P& position) {
  HybridPositionSources& s = position.sources;
  position.market_price = market_price(s.jocd1060, s.jocd360);
  position.initial_margin = s.joco.value_or(0.0);
  position.maintenance_margin = difference(s.jocr500, s.jodr500);
  position.clearing_margin = difference(s.jocv500, s.jodv500);
  position.initial_margin_all_single = difference(s.joci500, s.jodi500);
  position.opt_value = difference(s.jodo1070, s.joco1070);
  position.opt_long_value = s.jodo1070.value_or(0.0);
  position.opt_short_value = s.joco1070.value_or(0.0);
  position.profit_or_loss = profit_or_loss(s.jodo1360, s.joco1360, s.jodo1060, s.joco1060);
  position.premium = difference(s.jodo70, s.joco70);
  // Must stay last, as the amounts above read `s`. A second finish() would recompute them from
  // empty sources, so a record is finished once.
  s = HybridPositionSources{};
}

}  // namespace

void finish(HybridPosition& position) {
  // Has to come before finish_common, which resets `lino` to 0 and would make this false for every
  // record.
  position.is_spread = position.sources.lino == 20;
  finish_common(position);
}

void finish(SpreadPosition& position) {
  finish_common(position);
}

std::expected<HybridPosition, util::JsonError> hybrid_position_from_element(const util::Json& element) {
  std::optional<std::vector<SpreadPosition>> legs;
  if (const util::Json* list = json_at(element, "/OBBPOSIT")) {
    if (!list->is_array()) return std::unexpected(util::JsonError::invalid_type(*list, "a sequence"));
    auto read = read_each<SpreadPosition>(*list, &read_finished<SpreadPosition>);
    if (!read) return std::unexpected(std::move(read.error()));
    legs = std::move(*read);
  }
  auto position = read_finished<HybridPosition>(element);
  if (!position) return std::unexpected(std::move(position.error()));
  // The field table has no "OBBPOSIT" key, so the legs are attached by hand.
  position->spreads = std::move(legs);
  return std::move(*position);
}

std::expected<std::vector<HybridPosition>, KavroError> hybrid_positions_from_reply(const util::Json& reply) {
  return records_at<HybridPosition>(reply, "/OBBPOSITS/OBBPOSITS", &hybrid_position_from_element);
}

}  // namespace kavro::models::futopt

/*
 * Turns the wire values held in a position's `sources` into its shown amounts. finish clears the
 * sources at the end, so a second call would reset the amounts to 0 and the price to "0.0".
 */
#include "kavro/models/futopt/position.h"

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

double profit_or_loss(const std::optional<double>& first_debit, const std::optional<double>& first_credit,
                      const std::optional<double>& second_debit, const std::optional<double>& second_credit) {
  // A pair counts only when complete: a debit of 5 without its credit falls through to the second
  // pair, whereas difference would give 5.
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

void finish(Position& position) {
  PositionSources& s = position.sources;
  position.profit_or_loss = profit_or_loss(s.jodo360, s.joco360, s.jodo1060, s.joco1060);
  // The price prefers the 1060 value while the profit prefers the 360 pair, so one position can
  // mix both.
  position.market_price = market_price(s.jocd1060, s.jocd360);
  position.initial_margin = difference(s.joco500, s.jodo500);
  position.maintenance_margin = difference(s.jocr500, s.jodr500);
  position.clearing_margin = difference(s.jocv500, s.jodv500);
  position.premium = difference(s.jodo70, s.joco70);
  s = PositionSources{};
}

std::expected<std::vector<Position>, KavroError> single_positions_from_reply(const util::Json& reply) {
  return records_at<Position>(reply, "/OBBPOSITS/OBBPOSITS", &read_finished<Position>);
}

}  // namespace kavro::models::futopt
